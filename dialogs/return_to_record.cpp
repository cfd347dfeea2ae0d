/*
 * Restores the cursor by position: for record 5 it goes to the first and skips 4.
 */
#include "dialogs/return_to_record.h"

#include "contacts/record_engine.h"

namespace dialogs {

void returnToRecord(std::int64_t number) {
    if (number < 1) {
        return;
    }
    contacts::RecordEngine& engine = contacts::recordEngine();
    engine.goFirst();
    engine.skipRecords(number - 1);
}

}  // namespace dialogs
