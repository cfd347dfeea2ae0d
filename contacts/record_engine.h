// The record engine: one record file of text fields with one current-record cursor, stored as
// an SQLite database. Records are numbered 1 to recordCount() in file order, without gaps;
// every command costs the same whatever the number of records.
// Every change is committed durably before the call returns. A commit that reports an I/O error
// may still have reached the file; the engine then asks the file on the same connection and
// answers what it holds, so that a retry never stores a change twice. Texts are UTF-8; a
// field's maximum length counts characters.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/engine_error.h"
#include "contacts/engine_texts.h"
#include "contacts/field_info.h"

namespace contacts {

// A field value as read from the file: a text, or a value of another type.
struct FieldValue {
    bool isText = true;
    std::string text;
};

// A field value read in place.
struct FieldView {
    bool isText = true;
    std::string_view text;
};

// The whole card a record came from, kept beside it in the file (format version 3) so that what
// the fields cannot show is not lost. Opaque to the engine: the importer writes both texts and
// the exporter reads them back. Empty texts mean no card is kept.
struct StoredCard {
    std::string vcard;    // the card as a UTF-8 vCard 3.0 text
    std::string derived;  // how the record's fields were derived from it
    bool empty() const { return vcard.empty() && derived.empty(); }
};

// record_matching.h
struct KeyedRecord;
struct DuplicateGroup;

class RecordEngine {
  public:
    RecordEngine();
    ~RecordEngine();
    RecordEngine(const RecordEngine&) = delete;
    RecordEngine& operator=(const RecordEngine&) = delete;

    // Makes a new empty file with these fields; never replaces an existing file.
    bool createFile(const std::string& path, std::span<const FieldInfo> fields);
    // Opens an existing file of ours for reading and writing, as the current file, and holds it
    // exclusively until closeFile; a file of an earlier format version is upgraded first, in one
    // durable transaction. Never creates a file; never writes to a file it refuses.
    // CountCheck::slices, for a window that shows the first card at once: the open checks the
    // counts the first card reads (the groups, the sections and both ends) and begins the count
    // check (beginCountCheck), whose slices compare the blocks too before any change.
    enum class CountCheck { atOpen, slices };
    bool openFile(const std::string& path, CountCheck counts = CountCheck::atOpen);
    // Closes the current file; with none open, does nothing.
    void closeFile();
    bool isOpen() const;

    // The last failure: its kind, to decide by (ErrorKind::inUse when openFile found the file
    // held by another program), and its text for the user.
    const EngineError& lastError() const;
    // lastError's text alone.
    const std::string& lastErrorText() const;
    // Empty, or, after a change that answered true, that the change is in the file although the
    // disk reported an error as it was committed: the person should know the disk fails.
    const std::string& diskWarningText() const;

    void goFirst();
    void goLast();
    // Moves the cursor back or on by count records, stopping at either end.
    void skipRecords(std::int64_t count);
    // The current record's number; 0 when the file is empty.
    std::int64_t recordNumber() const;
    std::int64_t recordCount() const;

    // Field 1..fieldCount() of the current record; the empty text when there is none.
    FieldValue readField(int fieldNumber) const;
    // The same without a copy, for search conditions: the text stays valid until the cursor
    // moves or the record changes.
    FieldView readFieldView(int fieldNumber) const;
    int fieldCount() const;
    // True when the current record could not be read when the cursor last came to it (an I/O
    // error, a damaged page): readField then gives empty texts that are not the record's, and
    // lastErrorText says why. A later move that reads it clears this.
    bool currentReadFailed() const;
    // True when the last search (findRecord or findRecordNamed) ended on a record it could not
    // read rather than finding none: its false does not mean that no record matches.
    bool findFailed() const;

    // Appends a record of one text per field, in field order, and makes it current.
    bool addRecord(std::span<const std::string> texts);
    // Appends many records in one durable transaction, for importing: each is checked as
    // addRecord checks it, and one refused record ("第 k 条记录：" and why) leaves the file
    // unchanged. Made as one streamed import of them all. The last one added becomes current.
    bool addRecords(std::span<const std::vector<std::string>> records);
    // Checks a record as addRecord does, without adding it; on false, lastErrorText says why.
    bool checkRecord(std::span<const std::string> texts);

    // A streamed import: one transaction held open across the calls, so that any number of
    // records costs flat memory and one durable commit. While it is open every other change
    // (addRecord, addRecords, modifyRecord, purgeDeleted, backupFile, restoreFromCopy,
    // verifyCounts, and changesSinceCopy, whose reading would count its rows) is refused with
    // lastError set; closeFile and openFile roll it back. The count and the cursor stay as
    // before it began until it commits: moves meanwhile are not meant (the new rows are not
    // numbered yet). Answers false, with lastError set, when no file is open, an import is open
    // already or the transaction cannot start.
    bool beginImport();
    // Checks and adds one record (as addRecord checks it) with its whole card (none when
    // card.empty()), in the open import. A refused record (ErrorKind::refused, the text as
    // addRecord's) leaves the import open and usable; any other failure (the disk, SQLite) ends
    // it, rolled back, with the engine's text ("无法加入记录。" and the cause).
    bool importRecord(std::span<const std::string> texts, const StoredCard& card = {});
    // Whether a record whose field 1 is exactly the text name (byte for byte) is in the file,
    // the records of the open import included, through the name index; a field 1 that is not a
    // text (a number or bytes another tool stored) is never a name. Works with or without an
    // open import. False when the file could not be read (found is then false and lastError
    // says why).
    bool hasRecordNamed(std::string_view name, bool& found);
    // Records added by the open import so far; 0 when none is open.
    std::int64_t importedCount() const;
    // Commits the open import durably, as one change: a commit that reports an I/O error is
    // settled as every other change's is (true when the records are in the file, with
    // diskWarningText). After true the count has grown and the last record added is current.
    // Nothing added: nothing is written. The import is over whatever the answer.
    bool commitImport();
    // Ends the open import, nothing of it kept; the file, the cursor and the count are as before
    // it began. With none open, does nothing.
    void rollbackImport();
    bool importOpen() const;

    // The whole card kept with the current record; empty when none was kept, or when it could
    // not be read (lastError then says why and the answer is false). With no current record:
    // empty and true.
    bool readCard(StoredCard& card);
    // Overwrites the current record; false when there is none or it could not be read. Its whole
    // card stays as it is: the exporter tells a changed field by comparing with the card.
    bool modifyRecord(std::span<const std::string> texts);
    // Marks the current record; purgeDeleted removes the marked ones and numbers the rest anew.
    // False when the marked records are still in the file (lastErrorText says why).
    void deleteRecord();
    bool purgeDeleted();

    // From the current record to the last, makes each current in turn and asks the condition.
    // Stops on the first that answers true; when none does, the cursor goes back where it was.
    bool findRecord(const std::function<bool()>& condition);
    // The same for a condition that answers true only for a record whose field 1 is exactly
    // name (and may stop the program on a field 1 that is not a text): the name index offers
    // the records to ask, so the answer and the cursor are findRecord's without a scan.
    bool findRecordNamed(std::string_view name, const std::function<bool()>& condition);

    // The records that match what a person typed, best first (find_keys.h: the whole name, its
    // beginning, any part of it, its pinyin, digits of a number, any part of another field),
    // each rank in file order, each record once: at most limit of their ids, more set when
    // there are others. An id names a record while nothing changes (goRecordId,
    // recordNumberOf). The cursor does not move. False when the file could not be read.
    bool findMatching(std::string_view typed, std::size_t limit, std::vector<std::int64_t>& ids,
                      bool& more);
    // Makes the record of this id current; false when no record has it.
    bool goRecordId(std::int64_t id);
    // The fields of the record of this id, without moving the cursor; false when no record has
    // it or it could not be read.
    bool readRecordId(std::int64_t id, std::vector<FieldValue>& values);
    // The number of the record of this id; 0 when no record has it.
    std::int64_t recordNumberOf(std::int64_t id);

    // The full check of the counts that number the records (openFile makes only the cheap
    // ones): each level recounted, about 0.2 s at a million records, so it is made once the
    // first card shows. Counts that disagree are rebuilt in one durable transaction and the
    // cursor stays on its record. False when they disagree and could not be rebuilt
    // (lastErrorText says why). A recount that cannot read the file changes nothing and answers
    // true: the next command that reads meets the failure and tells it. Does nothing while a
    // search asks its condition.
    bool verifyCounts();
    // The same check in slices, for a window that must answer meanwhile. From beginCountCheck
    // (which reads nothing) until it ends, every change first finishes it, so that none relies
    // on a count it has not compared; verifyCounts finishes it at once. Each continueCountCheck
    // reads for about budget (at least one block) and sets done once the check has ended, its
    // answer then verifyCounts'; once ended it stays done until the next open.
    void beginCountCheck();
    bool continueCountCheck(std::chrono::microseconds budget, bool& done);
    bool countCheckRunning() const;
    // What openFile or verifyCounts repaired in the file, to tell the person once: taking it
    // empties it. Empty when nothing was repaired.
    std::string takeRepairNotice();

    // A copy of the open file, consistent since the engine holds it, into the folder "backups"
    // beside it (see record_backup.h); cause is one of backupCauses. Its path in madePath.
    bool backupFile(std::string_view cause, std::string& madePath);
    // The same, madeNow false when the newest copy held the same already and stands for it:
    // a step that then writes nothing removes only a copy made now (discardBackup).
    bool backupFile(std::string_view cause, std::string& madePath, bool& madeNow);
    // What bringing a copy back would discard: the records added, changed and removed since it
    // was made, matched by their place in the file. Checks the copy as openFile checks a file.
    struct Discarded {
        std::int64_t added = 0;
        std::int64_t changed = 0;
        std::int64_t removed = 0;
    };
    bool changesSinceCopy(const std::string& copyPath, Discarded& discarded);
    // Makes a copy of the open file (cause "restore", its path in madePath), then replaces the
    // file's whole content with the checked copy in one durable transaction, and closes it. The
    // cards and the sync state come back with the records (a copy of an earlier version has
    // what its version kept, and the next open upgrades it). A write that reports an error is
    // settled by what the file then holds: true with diskWarningText when it holds the copy's
    // records; false saying "联系人文件没有改变。" when it holds its own (the file stays open), or
    // that it is not known (closed). keep, when given, is the copy that no removal of old
    // copies takes (by default copyPath: a copy rolled back elsewhere names its origin).
    bool restoreFromCopy(const std::string& copyPath, std::string& madePath,
                         const std::string& keep = {});

    // The records whose field 1 is exactly name (byte for byte, as hasRecordNamed finds them),
    // in file order, the records of an open import included, each with its keys and card. Keys
    // that were not made from the record's present texts are made again for the answer.
    bool recordsNamed(std::string_view name, std::vector<KeyedRecord>& records);
    // The record whose card carries this UID, or whose sync link does; rowid 0 when none.
    bool recordWithUid(std::string_view uid, std::int64_t& rowid);
    // Inside the open import: the record of that rowid takes these texts and this card (one
    // that completes it), its keys with them. A refused text leaves the import open.
    bool completeRecord(std::int64_t rowid, std::span<const std::string> texts,
                        const StoredCard& card);
    // Every group of records that are probably one person, most certain first, from the kept
    // keys (mended first, in one durable transaction, where another tool left them behind).
    // Reads every record's keys once: about a second at a million records.
    bool findDuplicateGroups(std::vector<DuplicateGroup>& groups);
    // The number (1..count) of the record of this rowid; false when it is not in the file.
    bool numberOfRecord(std::int64_t rowid, std::int64_t& number);
    // How many such groups there are; for the summaries of an import or a sync.
    bool duplicateGroupCount(std::int64_t& count);
    // Merges a group in one durable transaction: kept takes these texts and this card, and the
    // others are removed as deleteRecord and purgeDeleted remove records (their sync links become
    // tombstones). The kept record becomes current.
    bool mergeRecords(std::int64_t kept, std::span<const std::string> texts, const StoredCard& card,
                      std::span<const std::int64_t> others);

    // The region a telephone number without its country code is read in when the engine keeps
    // a record's keys ("CN" until set); the keys already kept stay as they were made.
    void setPhoneRegion(std::string_view region);
    const std::string& phoneRegion() const;

    // The inside, opaque here; the engine's own files share it.
    struct Impl;

  private:
    // The engine's own functions outside this class reach the inside through it.
    friend struct EngineInside;
    std::unique_ptr<Impl> impl_;
};

// The program's one engine, shared by every window.
RecordEngine& recordEngine();

}  // namespace contacts
