/*
 * Turns the program's arguments into one CommandLine and holds the help and version texts. A
 * single pass over the arguments stores each option in the option structs that use it and sorts
 * the remaining words into a command and its operands. Only after the pass is the command matched
 * with its number of operands, so options may stand before or after it. Nothing is run or opened
 * here: a usage error comes back as text in the result, and the caller has to look at it before
 * acting on the command.
 */
#include "commands/command_line.h"

#include <cctype>

#include "door/program_version.h"
#include "formats/card_text.h"

namespace exchange {

// The header's extern declaration, included above, gives this const pointer external linkage;
// without it the name would be local to this file. The literals join into one string, so each line
// needs its own "\n". The option names and permitted values are spelt out again in
// parseCommandLine, and the two have to change together.
const char* const helpText =
    "用法：\n"
    "  lingkabu-contacts import [--file 联系人文件] [--dry-run] [--skip-refused]\n"
    "                           [--keep-duplicate-names | --skip-same-names] [--region 地区]\n"
    "                           [--list 名单文件] [--encoding 编码] 文件... | -\n"
    "  lingkabu-contacts duplicates [--file 联系人文件] [--region 地区] [--gui]\n"
    "  lingkabu-contacts export [--file 联系人文件] [--vcard 3.0|4.0] 输出.vcf | 输出.csv | -\n"
    "                           （输出到 - 即标准输出时，用 --format vcard|csv 指定格式）\n"
    "  lingkabu-contacts find [--file 联系人文件] [--limit 个数] 文字\n"
    "  lingkabu-contacts backup [--file 联系人文件] [--reason remove-data]\n"
    "  lingkabu-contacts restore [--file 联系人文件] [--yes] [--with-journal] [编号 | 副本文件]\n"
    "  lingkabu-contacts sync --setup 地址 --user 用户名 [--password-stdin]\n"
    "                         [--addressbook 名称] [--every 分钟] [--trust-certificate SHA256]\n"
    "  lingkabu-contacts sync [--password-stdin] [--prefer local|server] [--dry-run]\n"
    "                         [--delete-missing | --upload-missing] [--region 地区]\n"
    "  lingkabu-contacts sync --status | --off | --gui\n"
    "  lingkabu-contacts --help | --version\n"
    "\n"
    "把 vCard（.vcf，2.1、3.0、4.0 版）和 CSV 文件里的联系人导入翎卡簿，或把翎卡簿的联系人导出。\n"
    "联系人文件默认是本程序旁边的 ming.edb；导入时没有这个文件就新建一个。\n"
    "导入 - 即读取标准输入（从管道导入时用）；要导入的只能是普通文件或 -。一行（连同折行）\n"
    "最长 16 MiB，更长的 vCard 属性（如过大的照片）被略过并列出，名片的其余内容照常导入；\n"
    "CSV 的一行最多 16384 列。试运行最多读取 1 GiB 的标准输入。同一个文件的两次导入依次进行。\n"
    "导入、升级文件格式和卸载时删除数据之前，联系人文件会先复制一份到它旁边的 backups\n"
    "文件夹（只在真要写入时复制，与最新一份相同时不再复制）；backup 随时复制一份。保留最新的\n"
    "5 份，此外再保留最多 5 份在删除联系人的操作（恢复副本、合并、按服务器删除、卸载时删除\n"
    "数据、撤销未完成的修改）之前留下的副本，一共最多 10 份；副本按名字里的序号排先后，与时钟\n"
    "无关。联系人文件旁边留有一次没有完成的修改的日志时，撤销它之前先把文件连同日志复制一份。\n"
    "restore 列出这些副本；给出编号时恢复那一份：先说明会丢弃此后的多少处修改并询问，恢复前\n"
    "也把当前的文件复制一份。连同日志的副本原样恢复；加上 --with-journal 则先在副本上撤销那次\n"
    "修改并检查完好，再恢复。\n"
    "导入时每张名片都与已有的同名联系人比较（电话按号码比较，邮箱不分大小写）：两边都有的各项\n"
    "都相同的跳过，名片上还多出内容的补全那位联系人；有一项不同的作为同名的新联系人导入；带着\n"
    "已有 UID 的名片跳过。\n"
    "duplicates 列出可能是同一个人的联系人（电话或邮箱相同，或同名而 QQ 号码、单位或地址相同），\n"
    "最有把握的在前，退出码 0 没有，1 有；--gui 打开“合并重复联系人”窗口逐组合并，第一次合并前\n"
    "先把联系人文件复制一份到 backups。\n"
    "\n"
    "  --file 路径               使用另一个联系人文件\n"
    "  --dry-run                 只报告将会怎样，什么也不写\n"
    "  --skip-refused            有无法导入的联系人时，照样导入其余的\n"
    "  --keep-duplicate-names    每张名片都导入，重复的也导入（恢复导出的文件时用）\n"
    "  --skip-same-names         跳过已有同名联系人的名片\n"
    "  --region 地区             不带国家代码的电话号码按这个地区读（两个字母，默认 CN）\n"
    "  --list 路径               把无法导入、跳过和字段被截短的联系人全部列在这个文件里\n"
    "                            （屏幕上每类只列前 20 位）\n"
    "  --encoding 编码           要导入的文件的文字编码：utf-8、gb18030、windows-1252、\n"
    "                            mac-roman、utf-16le、utf-16be、big5 或 shift_jis；不给出时\n"
    "                            由文件的前 1 MiB 判断，是猜出来的就在结果里说明\n"
    "  --limit 个数              find 最多列出这么多位联系人\n"
    "  --vcard 3.0|4.0           导出的 vCard 版本，默认 3.0\n"
    "  --format vcard|csv        导出的格式，默认由输出文件的扩展名决定\n"
    "  --yes                     恢复时不再询问\n"
    "  --with-journal            恢复连同日志的副本时，先在副本上撤销那次没有完成的修改\n"
    "  --reason remove-data      backup 留下的副本注明是删除数据前（卸载程序用）\n"
    "\n"
    "find 按姓名（整个、开头、任一部分）、姓名的拼音（全拼或首字母）、电话或 QQ 号里的三位以上\n"
    "数字、邮箱、单位、职务或地址里的任一部分找人，最相符的在前，每位一行：编号、姓名、电话、\n"
    "邮箱，用制表符隔开；找到时退出码 0，没有找到时 1。\n"
    "\n"
    "字段超过 60 个字的联系人照样导入，字段只保留前 60 个字，完整的内容保存在名片里。\n"
    "导入超过一秒时，在终端上显示进度。\n"
    "\n"
    "退出码：0 完成；1 有联系人无法导入（什么也没有导入，或用了 --skip-refused 时导入了\n"
    "其余的），导入被取消，或没有确认恢复；2 无法运行，或导出的文件已经写好，但磁盘没有\n"
    "确认已把它存妥。\n"
    "翎卡簿开着时也可以导入和导出：联系人经由翎卡簿存入或读出，导入后它的卡片显示新的总数。\n"
    "复制和恢复前仍要先关闭翎卡簿。\n"
    "\n"
    "sync 与 CardDAV 服务器上的通讯录（手机同步用的那个）双向同步。--setup 找到通讯录、检查\n"
    "用户名和密码，把账户记在联系人文件里，密码存进桌面的钥匙环；没有钥匙环时，每次同步都要\n"
    "用 --password-stdin 从标准输入给出密码。不带选项的 sync 立即同步一次，报告上传、下载、\n"
    "删除和冲突的数目。两边改了同一项、改得不一样时，两边的值都保留，由 --prefer local（用本地\n"
    "的）或 --prefer server（用服务器的）决定。--status 说明同步的情况，--off 停止同步、忘掉\n"
    "账户和钥匙环里的密码，联系人都保留，--gui 打开“翎卡簿同步设置”窗口。翎卡簿开着时，\n"
    "它自己也会同步：启动时、每次修改后几秒和每隔 --every 分钟（默认 15）。\n"
    "第一次同步时，服务器上的名片与这里一位从没同步过的同名联系人有相同的电话（按号码比较，\n"
    "没有国家代码的号码按 --region 的地区读，默认 CN）或邮箱，而两边再没有别的同名联系人有它\n"
    "时，两者当作同一个人。sync --dry-run 先说明同步将会上传、下载、认作同一个人和冲突的数目，\n"
    "什么也不写。\n"
    "服务器上一下子不见了许多联系人时（同步过的全部，或超过十分之一且多于 10 位：可能是在\n"
    "手机上删除了，也可能是服务器上的通讯录被删掉又重建了），sync 一位也不删除，先把联系人\n"
    "文件复制一份到 backups，再说明怎样继续：--delete-missing 在这里也删除它们，\n"
    "--upload-missing 把它们作为新的联系人重新上传到服务器。\n"
    "只有本机地址可以用 http://，别处请用 https://；\n"
    "自签名证书的服务器，用 --trust-certificate 给出它的证书的 SHA-256 指纹。\n"
    "sync 的退出码：0 完成；1 完成，但有冲突或不见了的联系人等你决定；2 无法同步（网络、密码、\n"
    "证书或服务器拒绝），原因写在最后。\n";

namespace {

// Two ASCII letters, as a region's code is written.
bool isRegionCode(const std::string& value) {
    // The length is in bytes, so a single Chinese character, three bytes in UTF-8, is refused. The
    // casts matter because std::isalpha is undefined for a negative char, which such bytes can be.
    return value.size() == 2 && std::isalpha(static_cast<unsigned char>(value[0])) &&
           std::isalpha(static_cast<unsigned char>(value[1]));
}

// Works on its own copy of the value: "cn" comes back as "CN", so the rest of the program sees one
// spelling.
std::string upperRegion(std::string value) {
    for (char& c : value) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return value;
}

}  // namespace

std::string versionText() {
    return std::string("lingkabu-contacts ") + programVersion + "\n";
}

// A usage error leaves command at its default, help, with one exception: an export to "-" without
// a format has both exportCards and an error set. So error has to be checked first, whatever
// command says. --help and --version return at once, but an option refused earlier on the line
// wins over them.
CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const std::string& defaultContactFile) {
    CommandLine line;
    // Every command's options get the default path up front, since the command may not be known
    // until later arguments are read.
    line.import.contactFile = line.exportOptions.contactFile = line.backup.contactFile =
        line.restore.contactFile = line.duplicates.contactFile = line.find.contactFile =
            defaultContactFile;
    std::vector<std::string> operands;
    std::string command;
    // Turned off by "--", after which even a word such as "--odd.vcf" is an operand.
    bool options = true;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        // Bound before any value is taken, so it goes on naming the option itself, which the error
        // at the end of the chain quotes.
        const std::string& argument = arguments[k];
        std::string value;
        // A lone "-" is a word, standing for standard input or output. So is anything without two
        // leading dashes: "-x" is not an option but a command or an operand.
        if (!options || argument == "-" || argument.rfind("--", 0) != 0) {
            // The first word becomes the command, but only before "--". In "-- import a.vcf" both
            // words are operands and the command stays empty, which ends in the error for a
            // missing command.
            if (command.empty() && options) {
                command = argument;
            } else {
                operands.push_back(argument);
            }
        } else if (argument == "--") {
            options = false;
        } else if (argument == "--help") {
            line.command = CommandLine::Command::help;
            return line;
        } else if (argument == "--version") {
            line.command = CommandLine::Command::version;
            return line;
        } else if (argument == "--gui") {
            line.gui = true;
        } else if (argument == "--dry-run") {
            line.import.dryRun = true;
        } else if (argument == "--skip-refused") {
            line.import.skipRefused = true;
        } else if (argument == "--keep-duplicate-names") {
            line.import.keepDuplicateNames = true;
        } else if (argument == "--encoding" && takeValue(arguments, k, value)) {
            // Taking the value is part of the branch's condition here and for the other options
            // with values. When it fails, the remaining comparisons do not match either, and the
            // argument reaches the error at the end of the chain.
            line.import.encoding = value;
        } else if (argument == "--skip-same-names") {
            line.import.skipSameNames = true;
        } else if (argument == "--region" && takeValue(arguments, k, value) &&
                   isRegionCode(value)) {
            // Kept for both import and duplicates, the commands here that take a region.
            line.import.region = line.duplicates.region = upperRegion(value);
        } else if (argument == "--list" && takeValue(arguments, k, value)) {
            line.import.listFile = value;
        } else if (argument == "--file" && takeValue(arguments, k, value)) {
            // The path for duplicates is not set here; its branch below copies the one in import.
            line.import.contactFile = line.exportOptions.contactFile = line.backup.contactFile =
                line.restore.contactFile = line.find.contactFile = value;
        } else if (argument == "--limit" && takeValue(arguments, k, value) && !value.empty() &&
                   value.size() <= 9 &&
                   value.find_first_not_of("0123456789") == std::string::npos &&
                   std::stoul(value) > 0) {
            // The order of the tests protects std::stoul: the value must be non-empty, at most
            // nine characters and all digits before it is converted, so it cannot throw, and
            // 999999999 fits in 32 bits. "0" is refused, because a limit of 0 in FindOptions means
            // every match, which is what leaving the option out gives.
            line.find.limit = static_cast<std::uint32_t>(std::stoul(value));
        } else if (argument == "--yes") {
            line.restore.yes = true;
        } else if (argument == "--with-journal") {
            line.restore.withJournal = true;
        } else if (argument == "--reason" && takeValue(arguments, k, value) &&
                   (value == "manual" || value == "remove-data")) {
            // The words are passed on unchanged as the cause. "manual" is accepted although the
            // help names only remove-data; it is also the default.
            line.backup.cause = value;
        } else if (argument == "--vcard" && takeValue(arguments, k, value) &&
                   (value == "3.0" || value == "4.0")) {
            // The condition has let through only 3.0 and 4.0, so whatever is not 4.0 is 3.0. A new
            // version needs adding in both places.
            line.exportOptions.version = value == "4.0" ? VCardVersion::v40 : VCardVersion::v30;
        } else if (argument == "--format" && takeValue(arguments, k, value) &&
                   (value == "vcard" || value == "csv")) {
            line.exportOptions.format = value == "csv" ? ExportFormat::csv : ExportFormat::vcard;
        } else {
            // Reached by an unknown option and also by a known one whose value is missing or not
            // permitted, such as "--vcard 2.1". Parsing stops at the first of these.
            line.error = "无法理解的选项" + inShortQuotes(argument) + "。";
            return line;
        }
    }
    // Checked after the loop so that the order of the two options does not matter. It applies
    // whatever the command is.
    if (line.import.keepDuplicateNames && line.import.skipSameNames) {
        line.error = "--keep-duplicate-names 和 --skip-same-names 只能用一个。";
        return line;
    }
    if (command == "duplicates" && operands.empty()) {
        line.command = CommandLine::Command::duplicates;
        // Picks up the path from --file, or the default when the option was not given, as import
        // holds either one.
        line.duplicates.contactFile = line.import.contactFile;
        line.duplicates.gui = line.gui;
        return line;
    }
    if (command == "import" && !operands.empty()) {
        line.command = CommandLine::Command::import;
        // One or more inputs, in the order typed; "-" stays among them as it is.
        line.import.inputs = operands;
    } else if (command == "export" && operands.size() == 1) {
        line.command = CommandLine::Command::exportCards;
        line.exportOptions.output = operands[0];
        // Without --format the format comes from the output's name, and "-" has no extension to
        // tell it. "export --format csv -" passes, "export -" does not.
        if (operands[0] == "-" && line.exportOptions.format == ExportFormat::byName) {
            line.error = "导出到标准输出时请用 --format vcard 或 --format csv 指定格式。";
        }
    } else if (command == "find" && operands.size() == 1) {
        line.command = CommandLine::Command::find;
        line.find.text = operands[0];
    } else if (command == "find") {
        // Reached with no operand or with several: "find Li Hua" typed without quotes gives two.
        line.error = "请给出一段要找的文字。";
    } else if (command == "backup" && operands.empty()) {
        line.command = CommandLine::Command::backup;
    } else if (command == "restore" && operands.size() <= 1) {
        line.command = CommandLine::Command::restore;
        // An empty copy is what makes restoreContacts list the copies instead of restoring one.
        line.restore.copy = operands.empty() ? std::string() : operands[0];
    } else if (command == "backup" || command == "restore") {
        // Only too many operands lead here: one or more for backup, two or more for restore.
        line.error = command == "backup" ? "backup 不需要别的参数。" : "请只给出一份要恢复的副本。";
    } else if (command == "import") {
        line.error = "请给出要导入的文件。";
    } else if (command == "export") {
        line.error = "请给出一个导出的文件（或 -）。";
    } else {
        // The command is empty when there were no words at all, or only words after "--".
        line.error = command.empty()
                         ? "请给出命令 import、export、find、backup、restore、duplicates 或 sync。"
                         : "无法理解的命令" + inShortQuotes(command) + "。";
    }
    return line;
}

}  // namespace exchange
