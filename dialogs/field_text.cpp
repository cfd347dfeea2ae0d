/*
 * Reads a field through the shared engine and checks its type here, so callers can use the text
 * directly.
 */
#include "dialogs/field_text.h"

#include "contacts/record_engine.h"
#include "toolkit/toolkit.h"

namespace dialogs {

std::string_view readTextField(int fieldNumber) {
    const contacts::FieldView value = contacts::recordEngine().readFieldView(fieldNumber);
    if (!value.isText) {
        toolkit::runtimeError(5);
    }
    return value.text;
}

}  // namespace dialogs
