// Where an import's cards go, a batch at a time: the contact file opened by the command itself,
// the file that the running program holds, reached through its door, or, inside that program,
// its own open engine. The import's reading, listing and report are the same for all three.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "door/card_store.h"
#include "door/import_contacts.h"

namespace exchange {

class HolderDoor;

class CardDestination {
  public:
    virtual ~CardDestination() = default;
    // Before the first batch. False with what to tell (ending with a line break).
    virtual bool open(const StoreRules& rules, std::string& failure) = 0;
    // What the open mended in the file, to tell first; empty when nothing.
    virtual std::string notes() const { return {}; }
    // One verdict per card, in order. progress is the import's latest, for a window where the
    // cards go; cancelled is set when the person cancelled there (nothing is then kept, and no
    // verdicts come). False when the cards could not be taken at all (failure; nothing kept).
    virtual bool store(const std::vector<CardToStore>& cards, const ImportProgress& progress,
                       std::vector<CardVerdict>& verdicts, bool& cancelled,
                       std::string& failure) = 0;
    // Commits (commit and not a dry run) or rolls back; the import is over.
    virtual ImportFinish finish(bool commit) = 0;
    // Nothing of the import kept, nor a file it made.
    virtual void abandon() = 0;
};

// The command's own: the contact file opened here, made when missing, or for a dry run a copy.
std::unique_ptr<CardDestination> fileDestination(const std::string& contactFile);
// The program's own open engine; progress goes to the hook, whose false cancels.
std::unique_ptr<CardDestination> heldDestination(contacts::RecordEngine& engine,
                                                 ImportProgressHook progress = nullptr);
// The running program that holds the file, through its door; the request is begun at open.
std::unique_ptr<CardDestination> doorDestination(HolderDoor& door, bool boxes);

}  // namespace exchange
