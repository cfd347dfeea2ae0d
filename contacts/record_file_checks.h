// The checks openRecordFile makes before it trusts a file, shared with the read-only open.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "contacts/field_info.h"

namespace contacts {

std::string inQuotes(const std::string& text);
std::string openFailureText(int rc, sqlite3* db, const std::string& path);
bool checkHeader(sqlite3* db, const std::string& path, std::string& error);
bool checkMarks(sqlite3* db, const std::string& path, std::string& error);
bool checkComplete(sqlite3* db, const std::string& path, std::string& error);
bool loadFields(sqlite3* db, const std::string& path, std::vector<FieldInfo>& fields,
                std::string& error);
bool checkRecordTable(sqlite3* db, const std::string& path, int fieldCount, std::string& error);

}  // namespace contacts
