// lingkabu-contacts: imports contacts into the contact file, exports them, and keeps and brings
// back copies of the file.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "exchange/command_line.h"
#include "exchange/gui_outcome.h"
#include "exchange/terminal_progress.h"
#include "toolkit/toolkit.h"

namespace {

using namespace exchange;

// y or n on the terminal; anything but yes is no.
bool askOnTerminal(const std::string& question) {
    std::fputs((question + "[y/N] ").c_str(), stdout);
    std::fflush(stdout);
    char answer[64] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        return false;
    }
    const std::string word(answer, std::strcspn(answer, "\r\n"));
    return word == "y" || word == "Y" || word == "yes" || word == "是";
}

Outcome run(const CommandLine& line) {
    if (!line.error.empty()) {
        return {exitCannotRun, line.error + "\n\n" + helpText};
    }
    if (line.command == CommandLine::Command::help) {
        return {exitDone, helpText};
    }
    switch (line.command) {
        case CommandLine::Command::import: {
            // Progress only where a person watches it; a log or a pipe gets the outcome alone.
            if (::isatty(STDERR_FILENO) == 0) {
                return importContacts(line.import);
            }
            TerminalProgress progress(stderr);
            ImportOptions options = line.import;
            options.progress = std::ref(progress);
            Outcome outcome = importContacts(options);
            progress.finish();
            return outcome;
        }
        case CommandLine::Command::backup:
            return backupContacts(line.backup);
        case CommandLine::Command::restore:
            return restoreContacts(line.restore,
                                   ::isatty(STDIN_FILENO) != 0 ? askOnTerminal : AskToConfirm());
        default:
            return exportContacts(line.exportOptions);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const CommandLine line =
        parseCommandLine(arguments, contacts::contactFilePath(toolkit::programDirectory()));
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
