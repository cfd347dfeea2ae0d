// The commands of lingkabu-contacts, and what they tell the person.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exchange/card_writers.h"

namespace exchange {

class CardDestination;
class HolderDoor;

// 0 done; 1 cards refused (nothing imported, or the others with --skip-refused), an import
// cancelled, or a restore not agreed to; 2 could not run.
enum ExitCode : int { exitDone = 0, exitRefused = 1, exitCannotRun = 2 };

struct Outcome {
    int exitCode = exitDone;
    std::string message;  // in the person's language; ends with a line break
    // The file is held by another program and nothing was done: the caller may hand the work
    // to that program's door and run again.
    bool fileHeld = false;
    // Told on standard error before the message, whatever the outcome: what the open of the
    // file did that the person must know (a journal rolled back after its copy). Empty: none.
    std::string notice = {};
};

// How far an import has come, for a progress line or window.
struct ImportProgress {
    std::int64_t cards = 0;        // cards read so far
    std::uint64_t bytesRead = 0;   // of all inputs together
    std::uint64_t totalBytes = 0;  // 0 when not known (standard input)
    double seconds = 0;            // since the cards began to be read
    bool done = false;             // the last call: every card is read
};

// Called about every 100 ms while the cards are read, and once with done; answering false
// cancels the import, and nothing is imported.
using ImportProgressHook = std::function<bool(const ImportProgress& progress)>;

struct ImportOptions {
    std::string contactFile;
    std::vector<std::string> inputs;
    bool dryRun = false;
    bool skipRefused = false;
    bool keepDuplicateNames = false;
    std::string listFile;  // non-empty: every card refused, skipped or shortened is listed there
    ImportProgressHook progress;
    // Where the cards go; when unset, through holder, else into contactFile opened here.
    CardDestination* destination = nullptr;
    // The program that holds contactFile, reached through its door.
    HolderDoor* holder = nullptr;
    bool boxes = false;  // through holder: the question and the outcome shown over the card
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
    // The program that holds contactFile: the records come through its door.
    HolderDoor* holder = nullptr;
};

Outcome exportContacts(const ExportOptions& options);

// backup: a copy of the contact file into the folder "backups" beside it.
struct BackupOptions {
    std::string contactFile;
    std::string cause = "manual";  // manual or remove-data
};

// Prints the copy's path alone on the last line, for the uninstaller.
Outcome backupContacts(const BackupOptions& options);

// restore: without a copy named, lists the copies; with one (its number in the list, newest
// first, or a file), brings it back once the person agrees to what it discards.
struct RestoreOptions {
    std::string contactFile;
    std::string copy;  // empty: list
    bool yes = false;  // agree without asking
    // A copy taken with its journal: restored as SQLite would have left it, the journal rolled
    // back on a scratch copy of the pair and checked whole first.
    bool withJournal = false;
};

// Asked whether to go on; without it (and without yes) the restore is refused.
using AskToConfirm = std::function<bool(const std::string& question)>;

Outcome restoreContacts(const RestoreOptions& options, const AskToConfirm& ask = nullptr);

}  // namespace exchange
