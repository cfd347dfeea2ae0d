// find on the file opened here, or through the door of the program that holds it.
#include "commands/commands.h"
#include "contacts/record_engine.h"
#include "door/find_contacts.h"
#include "door/holder_door.h"
#include "door/outcome_texts.h"

namespace exchange {

Outcome findContacts(const FindOptions& options) {
    if (options.holder != nullptr) {
        return options.holder->find({options.text, options.limit});
    }
    contacts::RecordEngine engine;
    if (!engine.openFile(options.contactFile)) {
        const contacts::EngineError& error = engine.lastError();
        return {exitCannotRun, failureMessage(error), isInUse(error)};
    }
    Outcome outcome = findOn(engine, options.text, options.limit);
    outcome.notice = engine.takeRepairNotice();
    if (!outcome.notice.empty()) {
        outcome.notice += "\n";
    }
    return outcome;
}

}  // namespace exchange
