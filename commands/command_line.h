// lingkabu-contacts' command line: what to run, read from the arguments.
#pragma once

#include <string>
#include <vector>

#include "commands/commands.h"
#include "door/duplicates_report.h"
#include "door/option_value.h"

namespace exchange {

struct CommandLine {
    enum class Command { help, version, import, exportCards, backup, restore, duplicates, find };
    Command command = Command::help;
    bool gui = false;  // started from the desktop entry: show the outcome in a message box
    ImportOptions import;
    ExportOptions exportOptions;
    BackupOptions backup;
    RestoreOptions restore;
    DuplicatesOptions duplicates;
    FindOptions find;
    std::string error;  // a usage error, said before the help text
};

// defaultContactFile: ming.edb beside the executable.
CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const std::string& defaultContactFile);

extern const char* const helpText;
// "lingkabu-contacts 1.01" and a line break.
std::string versionText();

}  // namespace exchange
