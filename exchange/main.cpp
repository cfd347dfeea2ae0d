// lingkabu-contacts: imports contacts into the contact file and exports them.
#include <cstdio>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "exchange/command_line.h"
#include "exchange/gui_outcome.h"
#include "toolkit/toolkit.h"

namespace {

using namespace exchange;

Outcome run(const CommandLine& line) {
    if (!line.error.empty()) {
        return {exitCannotRun, line.error + "\n\n" + helpText};
    }
    if (line.command == CommandLine::Command::help) {
        return {exitDone, helpText};
    }
    return line.command == CommandLine::Command::import ? importContacts(line.import)
                                                        : exportContacts(line.exportOptions);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const CommandLine line = parseCommandLine(
        arguments, toolkit::programDirectory() + "/" + std::string(contacts::contactFileName));
    if (line.gui) {
        toolkit::Application application(argc, argv);
        if (line.error.empty() && line.command == CommandLine::Command::import) {
            return importWithMessageBoxes(line.import).exitCode;
        }
        const Outcome outcome = run(line);
        showOutcome(outcome);
        return outcome.exitCode;
    }
    const Outcome outcome = run(line);
    // An export to standard output keeps it for the cards alone.
    const bool toStandardOutput =
        line.command == CommandLine::Command::exportCards && line.exportOptions.output == "-";
    std::fputs(outcome.message.c_str(),
               outcome.exitCode == exitDone && !toStandardOutput ? stdout : stderr);
    return outcome.exitCode;
}
