/*
 * Takes a start to one of its ends: information printed on the terminal, exit code 2 for arguments
 * it cannot understand, or the card, with or without files to import.
 */
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/opened_files.h"
#include "app/program_arguments.h"
#include "app/startup_notice.h"
#include "contacts/contact_record.h"
#include "contacts/read_ahead.h"
#include "toolkit/toolkit.h"

int main(int argc, char** argv) {
    // Cut before anything else reads argc, so that in "lingkabu -- --help" the last word is a file
    // name.
    const std::vector<std::string> named = app::cutAfterOptionsEnd(argc, argv);
    // --help and --version answer on the terminal alone: no display, no card.
    if (const std::string information = app::informationAsked(argc, argv); !information.empty()) {
        // The flush makes a failed write show while the exit code can still tell it.
        return std::fputs(information.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 2 : 0;
    }
    app::keepStartupIds();
    // Read while Qt starts, for the first card.
    contacts::readAheadRecordFile(contacts::contactFilePath(toolkit::programDirectory()));
    toolkit::Application application(argc, argv);
    app::ProgramArguments arguments = app::parseProgramArguments(argc, argv, named);
    if (!arguments.error.empty()) {
        std::fprintf(stderr, "%s\n", arguments.error.c_str());
        return 2;
    }
    // runProgram does not return, so the call below always has files.
    if (arguments.files.empty()) {
        app::runProgram();
    }
    app::runProgramWithFiles(std::move(arguments.files), std::move(arguments.encoding));
}
