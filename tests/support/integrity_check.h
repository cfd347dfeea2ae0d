// SQLite's own check of a record file, read without the engine.
#pragma once

#include <string>

namespace support {

// What PRAGMA integrity_check answers for the file ("ok" when it is whole), or "cannot open".
std::string integrityCheck(const std::string& path);

// The file's format version as SQLite reads it for writing, a hot journal rolled back first;
// -1 when it cannot be read.
int userVersion(const std::string& path);
// The one integer a query answers, read the same way; -1 when it answers none.
long long queryRecovered(const std::string& path, const std::string& sql);

}  // namespace support
