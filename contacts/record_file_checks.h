// The checks openFile makes before it writes a byte: that the path is a healthy record file of
// ours that changes can be saved to. Each answers false with the text for the user.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "contacts/failure_text.h"
#include "contacts/field_info.h"

namespace contacts {

// The text for a failed SQLite call while opening.
std::string openFailureText(int rc, sqlite3* db, const std::string& path);
// One integer answered by a pragma or a query; rc carries SQLite's code on failure.
bool pragmaInt(sqlite3* db, const char* sql, std::int64_t& value, int& rc);

// That a regular file with something in it is at path.
bool checkIsFile(const std::string& path, std::string& error);
// What the file system says about path, its folder and a journal left beside it.
bool checkPath(const std::string& path, std::string& error);
// The header, read through SQLite's own file handle before any lock or journal replay.
bool checkHeader(sqlite3* db, const std::string& path, std::string& error);
// Our application id, and a format version this program can read, given in version.
bool checkMarks(sqlite3* db, const std::string& path, std::int64_t& version, std::string& error);
// A file shorter than its header says has lost its tail.
bool checkComplete(sqlite3* db, const std::string& path, std::string& error);
bool loadFields(sqlite3* db, const std::string& path, std::vector<FieldInfo>& fields,
                std::string& error);
bool checkRecordTable(sqlite3* db, const std::string& path, int fieldCount, std::string& error);

}  // namespace contacts
