// The record file on disk: an SQLite database marked as ours, holding its field descriptions
// in table "fields" and one row per record in table "records", columns f1..fN by field number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "contacts/engine_texts.h"
#include "contacts/field_info.h"
#include "contacts/sqlite_database.h"

namespace contacts {

// "LKB1": marks a database as a record file of this program.
inline constexpr std::int32_t recordFileApplicationId = 0x4C4B4231;
inline constexpr std::int32_t recordFileVersion = 1;
// A narrow index (constant key, so entries are only rowids in rowid order) that lets the
// record order load without reading the records themselves.
inline constexpr const char* recordOrderIndex = "records_order";

// "f1, f2, …, fN": column names come from field numbers only, never from field names.
std::string recordColumnList(int fieldCount);

struct OpenedRecordFile {
    sqlite::Database db;
    std::vector<FieldInfo> fields;
    std::vector<std::int64_t> rowids;  // every record's rowid, in file order
};

// Makes a new empty record file at path; never replaces one. On false, error says why.
bool createRecordFile(const std::string& path, std::span<const FieldInfo> fields,
                      std::string& error);

// Opens and locks an existing record file; writes nothing to a file it refuses.
bool openRecordFile(const std::string& path, OpenedRecordFile& opened, std::string& error);

}  // namespace contacts
