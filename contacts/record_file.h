// The record file on disk: an SQLite database marked as ours, holding its field descriptions
// in table "fields", one row per record in table "records", columns f1..fN by field number, the
// whole card a record came from in table "cards", and the sync state in the "sync_" tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/engine_error.h"
#include "contacts/engine_texts.h"
#include "contacts/field_info.h"
#include "contacts/sqlite_database.h"

namespace contacts {

// "LKB1": marks a database as a record file of this program.
inline constexpr std::int32_t recordFileApplicationId = 0x4C4B4231;
// Version 2 adds the name index and the record counts that find and number records without
// reading them all; version 3 adds the whole cards the records came from; version 4 the sync
// state; version 5 the keys that compare telephone numbers and e-mail addresses (record_keys.h);
// version 6 the find index (record_find_index.h). Files of earlier versions are upgraded when the
// program opens them.
inline constexpr std::int32_t recordFileVersion = 6;

// The most fields a file may have; creating and opening agree on it.
inline constexpr std::size_t maxFieldCount = 1000;

// The directory that holds path ("." for a bare name).
std::string directoryOf(const std::string& path);

// "f1, f2, …, fN": column names come from field numbers only, never from field names.
std::string recordColumnList(int fieldCount);

// What version 2 adds to the records table: the name index, the index of names that are not
// text, the record counts per block of rowids and the triggers that keep them. Run inside the
// transaction that makes or upgrades the file.
std::string lookupSchemaSql();
// Counts the records into the (empty) record_counts of lookupSchemaSql.
std::string lookupFillSql();
// Counts the rows after rowid after, added while records_added was dropped, into record_counts:
// the blocks from those rows, each larger level from the level below for the keys they touch.
std::string appendedFillSql(std::int64_t after);
// Each object lookupSchemaSql makes, with its text as sqlite_schema keeps it (no ';'). Every
// build that wrote format version 2 with these objects wrote exactly these texts.
struct LookupObject {
    std::string type;
    std::string name;
    std::string sql;
};
std::vector<LookupObject> lookupSchemaObjects();
// What version 3 adds: the table of whole cards, one row per record keyed by its rowid, and the
// trigger that removes a record's card with the record, whoever removes it; exact texts, as
// lookupSchemaObjects gives them, checked at open. The table is listed first.
std::vector<LookupObject> cardSchemaObjects();
std::string cardSchemaSql();
// What version 4 adds: the sync account, one link per synced record keyed by its rowid, the
// tombstones of deleted linked records, and the trigger that turns a deleted record's link into
// a tombstone, whoever deletes it; exact texts as above, the tables listed first.
std::vector<LookupObject> syncSchemaObjects();
std::string syncSchemaSql();
// One object's text by its name, from lookupSchemaObjects, cardSchemaObjects or
// syncSchemaObjects.
std::string schemaObjectSql(std::string_view name);
inline constexpr const char* cardTableName = "cards";
inline constexpr const char* syncLinksTable = "sync_links";
inline constexpr const char* syncTombstonesTable = "sync_tombstones";
inline constexpr const char* syncAccountTable = "sync_account";
// The key under which sync_account keeps the server's sync token.
inline constexpr const char* syncTokenKey = "sync_token";
// The trigger that keeps the block counts as rows are added, which a streamed import replaces
// by one grouped fill at its commit.
inline constexpr const char* recordsAddedTrigger = "records_added";
// The levels of record_counts: rowid >> 6 (a block), >> 12 (a group), >> 18 (a section).
inline constexpr int countShifts[] = {6, 12, 18};

struct OpenedRecordFile {
    sqlite::Database db;
    std::vector<FieldInfo> fields;
    std::int64_t recordCount = 0;
    // What the open repaired (see record_file_repair.h), to be told once; empty when nothing.
    std::string repairNotice;
    std::string warning;  // the upgrade reached the file although the disk reported an error
};

// The narrow rowid index of version 1, which version 2 no longer needs.
inline constexpr const char* versionOneOrderIndex = "records_order";

// Makes a new empty record file at path; never replaces one. On false, error says why.
bool createRecordFile(const std::string& path, std::span<const FieldInfo> fields,
                      EngineError& error);

// Removes the temporary files that an ended creation of path left beside it (exact name
// pattern), each only when no creation holds it locked.
void removeStaleTemporaryFiles(const std::string& path);

// Whether name, a file name without its directory, is one that a creation of path makes beside
// it: "<name>.new-<pid>-<count>", or that file's "-journal".
bool isTemporaryFileName(std::string_view name, const std::string& path);

// Opens and locks an existing record file; writes nothing to a file it refuses. blocks: as
// checkLookupAtOpen's.
bool openRecordFile(const std::string& path, OpenedRecordFile& opened, EngineError& error,
                    bool blocks = true);

}  // namespace contacts
