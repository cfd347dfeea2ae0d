// lingkabu-contacts: imports contacts into the contact file and exports them.
#include <cstdio>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "exchange/command_line.h"
#include "exchange/gui_outcome.h"
#include "toolkit/toolkit.h"

int main(int argc, char** argv) {
    using namespace exchange;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const CommandLine line = parseCommandLine(
        arguments, toolkit::programDirectory() + "/" + std::string(contacts::contactFileName));
    Outcome outcome;
    if (!line.error.empty()) {
        outcome = {exitCannotRun, line.error + "\n\n" + helpText};
    } else if (line.command == CommandLine::Command::help) {
        outcome = {exitDone, helpText};
    } else if (line.command == CommandLine::Command::import && line.gui) {
        return importWithMessageBoxes(argc, argv, line.import).exitCode;
    } else if (line.command == CommandLine::Command::import) {
        outcome = importContacts(line.import);
    } else {
        outcome = exportContacts(line.exportOptions);
    }
    if (line.gui) {
        showOutcome(argc, argv, outcome);
    } else {
        // An export to standard output keeps it for the cards alone.
        const bool toStandardOutput =
            line.command == CommandLine::Command::exportCards && line.exportOptions.output == "-";
        std::fputs(outcome.message.c_str(),
                   outcome.exitCode == exitDone && !toStandardOutput ? stdout : stderr);
    }
    return outcome.exitCode;
}
