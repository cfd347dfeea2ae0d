// The half of an import that needs the contact file: each card checked, skipped as a duplicate or
// stored, in one open transaction of the engine that holds the file. It runs in the command when
// the file is free, and in the program that holds it otherwise; the other half (reading, cutting,
// listing, the report) stays in the command either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contacts/record_engine.h"

namespace exchange {

// One card as it goes to the file: its seven fields, cut to their length, the whole card to keep
// beside them, and why it cannot be imported when the reader said so.
struct CardToStore {
    std::vector<std::string> fields;
    contacts::StoredCard card;
    std::string problem;  // non-empty: refused with this reason
};

struct CardVerdict {
    enum class Kind : std::uint8_t {
        stored,     // in the open transaction
        checked,    // nothing will be imported, but the card would have been taken
        duplicate,  // a record of that name is in the file already
        refused,    // reason says why
        failed,     // the import ended, rolled back; reason is the whole failure, with its break
        sameUid,    // a record holds the card's UID: it is the person's own, skipped
        repeat,     // a record of that name holds every field the card has, equal: skipped
        completed,  // such a record lacked some of the card: it took them
        namesake,   // stored, although a record of that name is there: a field both have differs
    };
    Kind kind = Kind::stored;
    std::string reason;
};

struct StoreRules {
    bool dryRun = false;              // rolled back at the end, and no copy made first
    bool refusalsEndIt = true;        // the first refusal rolls back: the rest is only checked
    bool keepDuplicateNames = false;  // store every card, repeats too
    bool skipSameNames = false;       // skip every card whose name the file holds already
    std::string region = "CN";        // where a number without its country code is read
};

// How an import ended at the file.
struct ImportFinish {
    bool ok = true;
    std::int64_t imported = 0;   // taken (or, for a dry run or a roll-back, that would have been)
    std::string failure;         // when !ok: what to tell, ending with a line break
    std::string diskWarning;     // saved although the disk reported an error; empty when not
    std::int64_t completed = 0;  // records completed by cards, the same way
    // Groups of records that are probably one person once the cards are in; 0 when not
    // counted (every card kept, as an export brought back).
    std::int64_t duplicateGroups = 0;
};

// What the store needs of the file besides the engine: the command's own file is made, or a
// scratch copy opened, only once a card needs it; the program's is open already.
class StoreFile {
  public:
    virtual ~StoreFile() = default;
    // The file to store into, made when missing; true when it is open.
    virtual bool make(contacts::RecordEngine& engine, std::string& failure) = 0;
    // A file to check cards against once nothing will be imported; true when one is open.
    virtual bool openForCheck(contacts::RecordEngine& engine, std::string& failure) = 0;
    // The file was there before the import, so it gets a copy before the first card goes in.
    virtual bool existed() const = 0;
};

class CardStore {
  public:
    CardStore(contacts::RecordEngine& engine, StoreFile& file, const StoreRules& rules);

    // One card, in order: refused (its problem, or the engine's check), only checked once the
    // import is doomed, skipped as a duplicate, or stored; before the first stored card the
    // file is made or copied and the transaction begun.
    CardVerdict store(const CardToStore& card);
    // A batch of cards in order, one verdict each; after a failure the rest share its verdict.
    void store(const std::vector<CardToStore>& cards, std::vector<CardVerdict>& verdicts);
    // Commits (unless a dry run or nothing is to be imported) or rolls back; the store is over.
    // The copy made before the first card is removed again when nothing went into the file.
    ImportFinish finish(bool commit);
    // Nothing kept.
    void rollback();
    // A refusal has settled that nothing is imported.
    bool doomed() const { return doomed_; }

  private:
    bool isDuplicate(const std::string& name, CardVerdict& failure);
    // The card against the record of its UID and the records of its name; false when it is to
    // be stored as a new record (verdict then says whether as a namesake).
    bool settledByRecords(const CardToStore& card, CardVerdict& verdict);
    bool begin(CardVerdict& failure);
    CardVerdict refuse(std::string reason);
    void discardCopy();

    contacts::RecordEngine& engine_;
    StoreFile& file_;
    const StoreRules rules_;
    bool backUp_;
    bool doomed_ = false;
    std::string copyMadeNow_;     // the copy made before the first card, until the import commits
    std::int64_t completed_ = 0;  // records the cards completed
};

}  // namespace exchange
