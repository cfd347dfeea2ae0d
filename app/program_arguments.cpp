#include "app/program_arguments.h"

#include <string_view>

namespace app {

std::vector<std::string> cutAfterOptionsEnd(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            std::vector<std::string> names(argv + i + 1, argv + argc);
            argc = i;
            return names;
        }
    }
    return {};
}

ProgramArguments parseProgramArguments(int argc, char** argv,
                                       const std::vector<std::string>& afterOptionsEnd) {
    ProgramArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.size() > 1 && argument[0] == '-') {
            arguments.error =
                "lingkabu：无法理解的选项“" + argument + "”。以“-”开头的文件名请写在 -- 之后。";
            return arguments;
        }
        arguments.files.push_back(argument);
    }
    arguments.files.insert(arguments.files.end(), afterOptionsEnd.begin(), afterOptionsEnd.end());
    return arguments;
}

}  // namespace app
