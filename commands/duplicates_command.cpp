// lingkabu-contacts duplicates on the file it opens itself; through the door when the card holds
// the file (see main).
#include "commands/commands.h"
#include "door/duplicates_report.h"
#include "door/holder_door.h"
#include "door/outcome_texts.h"

namespace exchange {

// The contact file is not passed: the holder already has it open, so only the region and --gui go
// through the door.
std::vector<std::string> duplicatesArguments(const DuplicatesOptions& options) {
    std::vector<std::string> arguments = {"--region", options.region};
    if (options.gui) {
        arguments.push_back("--gui");
    }
    return arguments;
}

Outcome duplicatesCommand(const DuplicatesOptions& options, HolderDoor* holder,
                          const DuplicatesWindow& window) {
    if (holder != nullptr) {
        return holder->duplicates(duplicatesArguments(options));
    }
    contacts::RecordEngine engine;
    if (!engine.openFile(options.contactFile)) {
        // The third value tells throughHolder that the file is held, so it tries again through the
        // holder's door.
        return {exitCannotRun, failureMessage(engine.lastError()), isInUse(engine.lastError())};
    }
    const std::string notice = engine.takeRepairNotice();
    // An empty window falls back to the text report, even with --gui.
    Outcome outcome = options.gui && window ? window(engine, options.region)
                                            : duplicatesReportOn(engine, options.region);
    // Stays empty when nothing was repaired, so no blank line is printed.
    outcome.notice = notice.empty() ? std::string() : notice + "\n";
    return outcome;
}

}  // namespace exchange
