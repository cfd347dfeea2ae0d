// An import of cards into the contact file, as the command runs it and as the card runs it for
// the files it is started with: its options, its progress and its outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "door/import_turn.h"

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
    bool keepDuplicateNames = false;  // every card comes in, repeats too
    bool skipSameNames = false;       // every card whose name the file holds is skipped
    std::string region = "CN";        // where a number without its country code is read
    std::string listFile;  // non-empty: every card refused, skipped or shortened is listed there
    std::string encoding;  // the inputs' charset as --encoding names it; empty: each file's own
    ImportProgressHook progress;
    // While another import into the same file runs (see ImportTurn); unset: said on standard
    // error. A wait stopped ends the import as a cancelled one.
    TurnWait waitingForTurn;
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

}  // namespace exchange
