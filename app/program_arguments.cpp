/*
 * Reads the command line in passes over one argc and argv. The cut at -- must come first: it
 * shortens argc, which keeps the names behind it out of the option checks, and they rejoin the
 * other files at the end of parsing. An empty string means that no information was asked for, or
 * that there is no error.
 */
#include "app/program_arguments.h"

#include <string_view>

#include "door/program_version.h"

namespace app {

namespace {

const char* const helpText =
    "用法：\n"
    "  lingkabu [文件...] [-- 文件...]\n"
    "  lingkabu --help | --version\n"
    "\n"
    "打开翎卡簿，一次显示一位联系人的名片。联系人保存在本程序旁边的 ming.edb 里，\n"
    "第一次启动时新建。\n"
    "给出 vCard（.vcf）或 CSV 文件时，把其中的联系人导入联系人文件：翎卡簿还没有开着，\n"
    "就先打开它再导入；已经开着，就交给开着的翎卡簿导入，不再打开第二个窗口，并在终端上\n"
    "说“已交给正在运行的翎卡簿。”。询问和结果都显示在卡片上，退出码与\n"
    "lingkabu-contacts import 的相同。把文件拖到卡片上也一样导入。\n"
    "以“-”开头的文件名请写在 -- 之后：-- 之后的参数都是文件名。\n"
    "\n"
    "  --encoding 编码  要导入的文件的文字编码（utf-8、gb18030、windows-1252、mac-roman 等），\n"
    "               不给出时由文件本身判断\n"
    "  --help       显示这段说明\n"
    "  --version    显示版本号\n"
    "\n"
    "在终端上导入、导出、复制和恢复联系人，请用 lingkabu-contacts\n"
    "（见 lingkabu-contacts --help）。\n";

}  // namespace

// For "lingkabu a.vcf -- -b.vcf" the caller's argc drops from 4 to 2 and {"-b.vcf"} comes back; a
// second -- would be a name.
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

// Whichever of the two comes first wins, even right after --encoding.
std::string informationAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help") {
            return helpText;
        }
        if (argument == "--version") {
            return std::string("lingkabu ") + exchange::programVersion + "\n";
        }
    }
    return {};
}

ProgramArguments parseProgramArguments(int argc, char** argv,
                                       const std::vector<std::string>& afterOptionsEnd) {
    ProgramArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // As the last argument, --encoding has no value and falls through to be refused below;
        // given twice, the later value holds.
        if (argument == "--encoding" && i + 1 < argc) {
            arguments.encoding = argv[++i];
            continue;
        }
        // A lone "-" passes as a file name.
        if (argument.size() > 1 && argument[0] == '-') {
            arguments.error = "lingkabu：无法理解的选项“" + argument +
                              "”。以“-”开头的文件名请写在 -- 之后；lingkabu --help 说明用法。";
            return arguments;
        }
        arguments.files.push_back(argument);
    }
    arguments.files.insert(arguments.files.end(), afterOptionsEnd.begin(), afterOptionsEnd.end());
    return arguments;
}

}  // namespace app
