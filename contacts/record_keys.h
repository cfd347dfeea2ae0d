// The keys beside each record (format version 5): its telephone number as a comparable key and
// the UID of the card it came from, in table match_keys, one row per record keyed by its rowid.
// The engine writes a record's keys in the transaction that writes the record, so that finding
// one person twice never parses a number (an e-mail address and a QQ number need no parsing:
// they are keyed from the record as it is read). A row remembers which telephone text it was
// made from (source), so a row that another tool left behind its record is told and made again
// from the record, never trusted.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/engine_error.h"
#include "contacts/record_file.h"
#include "contacts/sqlite_statement.h"

namespace contacts {

// Where a telephone number without its country code is read unless the person says otherwise.
inline constexpr std::string_view defaultPhoneRegion = "CN";
inline constexpr const char* recordKeysTable = "match_keys";
// The contact fields the keys are made from.
inline constexpr int qqField = 5;
inline constexpr int phoneField = 6;
inline constexpr int emailField = 7;

// The keys of one record; phone, uid and source are the ones kept in the file.
struct RecordKeys {
    std::string phone;
    std::string email;
    std::string qq;
    std::string uid;
    std::int64_t source = 0;
};

// What the kept telephone key was made from, as one number.
std::int64_t keySource(std::string_view phone);
// The keys of a record of these texts (in field order; a shorter record has no such fields) and
// the card it keeps (its vCard text, perhaps empty).
RecordKeys recordKeysOf(std::span<const std::string> texts, std::string_view vcard,
                        std::string_view region);

// One row through the engine's statement (record_engine.cpp's putKeys): the uid is set only when
// setUid, else the one kept stays. SQLite's code.
int putKeyRow(sqlite::Statement& put, sqlite3* db, std::int64_t rowid, const RecordKeys& keys,
              bool setUid);

// The table, the index of the UIDs and the trigger that removes a record's keys with it; exact
// texts, the table first.
std::vector<LookupObject> recordKeysSchemaObjects();
std::string recordKeysSchemaSql();
// Makes every record's keys that are missing or were made from other texts, and removes the keys
// of records no longer there: SQL for the connection the key functions are registered on.
std::string recordKeysMendSql(int fieldCount, std::string_view region);
// The functions the mend uses, on this connection only (no schema may use them, so other tools
// can still write the file). Answers SQLite's code.
int registerKeyFunctions(sqlite3* db);

// At open, cheap: the table, its index and trigger as ours; any of another text, or missing, are
// dropped and made again with every record's keys, in one durable transaction (the keys are made
// from the records, so nothing is lost). False with the text in error when that fails.
bool checkRecordKeysAtOpen(sqlite3* db, const std::string& path, int fieldCount,
                           EngineError& error);

}  // namespace contacts
