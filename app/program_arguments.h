// What `lingkabu` is given on its command line besides Qt's own arguments: the files to import,
// if any, or --help or --version.
#pragma once

#include <string>
#include <vector>

namespace app {

// Before the application object is made: the names after "--", cut off from argc, since Qt takes
// "-reverse" or "-style x" for its own even after "--".
std::vector<std::string> cutAfterOptionsEnd(int& argc, char** argv);

// The text that --help or --version asks for, printed instead of starting the card; empty when
// neither is given. Read from what cutAfterOptionsEnd left, so that after "--" they are names,
// and before the application object, which would need a display.
std::string informationAsked(int argc, char** argv);

struct ProgramArguments {
    std::vector<std::string> files;  // in the order given
    std::string encoding;            // --encoding: the files' charset; empty: each file's own
    std::string error;               // non-empty: an option we do not know; one line
};

// argv[1..argc) as the application object left them, then the names cut after "--", which may
// begin with "-". "-" alone is a name.
ProgramArguments parseProgramArguments(int argc, char** argv,
                                       const std::vector<std::string>& afterOptionsEnd);

}  // namespace app
