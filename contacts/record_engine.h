// The record engine: one record file of text fields with one current-record cursor, stored as
// an SQLite database. Records are numbered 1 to recordCount() in file order, without gaps;
// every command costs the same whatever the number of records.
// Every change is committed durably before the call returns. Texts are UTF-8; a field's maximum
// length counts characters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    bool openFile(const std::string& path);
    // Closes the current file; with none open, does nothing.
    void closeFile();
    bool isOpen() const;

    // The text of the last failure, for the user; fileInUseText when openFile found the file
    // held by another program.
    const std::string& lastErrorText() const;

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
    // addRecord checks it, and one refused record leaves the file unchanged. The last one added
    // becomes current.
    bool addRecords(std::span<const std::vector<std::string>> records);
    // Checks a record as addRecord does, without adding it; on false, lastErrorText says why.
    bool checkRecord(std::span<const std::string> texts);
    // Overwrites the current record; false when there is none or it could not be read.
    bool modifyRecord(std::span<const std::string> texts);
    // Marks the current record; purgeDeleted removes the marked ones and numbers the rest anew.
    void deleteRecord();
    void purgeDeleted();

    // From the current record to the last, makes each current in turn and asks the condition.
    // Stops on the first that answers true; when none does, the cursor goes back where it was.
    bool findRecord(const std::function<bool()>& condition);
    // The same for a condition that answers true only for a record whose field 1 is exactly
    // name (and may stop the program on a field 1 that is not a text): the name index offers
    // the records to ask, so the answer and the cursor are findRecord's without a scan.
    bool findRecordNamed(std::string_view name, const std::function<bool()>& condition);

    // The inside, opaque here; the engine's own files share it.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The program's one engine, shared by every window.
RecordEngine& recordEngine();

}  // namespace contacts
