// The checks openFile makes before it writes a byte: that the path is a healthy record file of
// ours that changes can be saved to. Each answers false with the failure for the user.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "contacts/failure_text.h"
#include "contacts/field_info.h"
#include "contacts/sqlite_database.h"

namespace contacts {

// The failure a failed SQLite call while opening tells.
EngineError openFailure(int rc, sqlite3* db, const std::string& path);
// One integer answered by a pragma or a query; rc carries SQLite's code on failure.
bool pragmaInt(sqlite3* db, const char* sql, std::int64_t& value, int& rc);

// That a regular file with something in it is at path.
bool checkIsFile(const std::string& path, EngineError& error);
// What the file system says about path, its folder and a journal left beside it.
bool checkPath(const std::string& path, EngineError& error);
// The header, read through SQLite's own file handle before any lock or journal replay.
bool checkHeader(sqlite3* db, const std::string& path, EngineError& error);
// Our application id, and a format version this program can read, given in version.
bool checkMarks(sqlite3* db, const std::string& path, std::int64_t& version, EngineError& error);
// A file shorter than its header says has lost its tail.
bool checkComplete(sqlite3* db, const std::string& path, EngineError& error);
bool loadFields(sqlite3* db, const std::string& path, std::vector<FieldInfo>& fields,
                EngineError& error);
bool checkRecordTable(sqlite3* db, const std::string& path, int fieldCount, EngineError& error);

// Every open of an existing file, once the file system's checks passed: SQLite opens path with
// these flags (never creating it), and the header is checked through SQLite's own file handle
// before anything takes a lock or replays a journal. A read-write open that SQLite could only
// make read-only is refused.
bool openMarkedFile(const std::string& path, int flags, sqlite::Database& db, EngineError& error);
// The checks every open makes of the contents: our marks and a version we read (in version),
// a complete file, its fields and its record table.
bool checkContents(sqlite3* db, const std::string& path, std::int64_t& version,
                   std::vector<FieldInfo>& fields, EngineError& error);
// A file of ours for reading only: opened read-only, only queried, inside one read transaction
// that keeps its snapshot until the connection closes, and checked as every open checks it.
bool openSnapshot(const std::string& path, sqlite::Database& db, std::vector<FieldInfo>& fields,
                  EngineError& error);

}  // namespace contacts
