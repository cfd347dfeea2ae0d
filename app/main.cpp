#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/opened_files.h"
#include "app/program_arguments.h"
#include "app/startup_notice.h"
#include "toolkit/toolkit.h"

int main(int argc, char** argv) {
    app::keepStartupIds();
    const std::vector<std::string> named = app::cutAfterOptionsEnd(argc, argv);
    toolkit::Application application(argc, argv);
    app::ProgramArguments arguments = app::parseProgramArguments(argc, argv, named);
    if (!arguments.error.empty()) {
        std::fprintf(stderr, "%s\n", arguments.error.c_str());
        return 2;
    }
    if (arguments.files.empty()) {
        app::runProgram();
    }
    app::runProgramWithFiles(std::move(arguments.files));
}
