// The two commands of lingkabu-contacts, and what they tell the person.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exchange/card_writers.h"

namespace exchange {

// 0 done; 1 cards refused and nothing imported; 2 could not run.
enum ExitCode : int { exitDone = 0, exitRefused = 1, exitCannotRun = 2 };

struct Outcome {
    int exitCode = exitDone;
    std::string message;  // in the person's language; ends with a line break
};

struct ImportOptions {
    std::string contactFile;
    std::vector<std::string> inputs;
    bool dryRun = false;
    bool skipRefused = false;
    bool keepDuplicateNames = false;
};

// Asked, when cards would be refused and skipRefused is off, whether to import the others;
// without it the import refuses them all.
using AskToSkip = std::function<bool(const std::string& refusals)>;

Outcome importContacts(const ImportOptions& options, const AskToSkip& askToSkip = nullptr);

enum class ExportFormat { byName, vcard, csv };

struct ExportOptions {
    std::string contactFile;
    std::string output;  // "-" for standard output
    ExportFormat format = ExportFormat::byName;
    VCardVersion version = VCardVersion::v30;
};

Outcome exportContacts(const ExportOptions& options);

// The engine's text when the running program holds the file, and what to do about it.
bool isInUse(const std::string& engineText);
std::string withInUseHint(const std::string& engineText);

}  // namespace exchange
