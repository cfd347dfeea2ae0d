#include "tests/support/old_versions.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "contacts/record_file.h"

namespace support {

namespace {

void runOn(const std::string& path, const std::string& sql, const char* version) {
    sqlite3* db = nullptr;
    const bool made =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!made) {
        throw std::runtime_error(std::string("could not make a version ") + version + " file at " +
                                 path);
    }
}

}  // namespace

// Version 2's objects are those of lookupSchemaObjects, whose texts no later version changes.
void writeVersionTwoCopy(const std::string& versionOnePath, const std::string& path) {
    std::filesystem::copy_file(versionOnePath, path,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string sql = "BEGIN;" + contacts::lookupSchemaSql() + contacts::lookupFillSql() +
                            "DROP INDEX " + contacts::versionOneOrderIndex +
                            ";PRAGMA user_version = 2;COMMIT;";
    runOn(path, sql, "2");
}

// Version 3's objects are those of cardSchemaObjects, whose texts no later version changes.
void writeVersionThreeCopy(const std::string& versionOnePath, const std::string& path) {
    writeVersionTwoCopy(versionOnePath, path);
    runOn(path, "BEGIN;" + contacts::cardSchemaSql() + "PRAGMA user_version = 3;COMMIT;", "3");
}

}  // namespace support
