/*
 * Opens a record file directly with SQLite and reads the first row a statement answers.
 * integrityCheck opens it read-only and goes on to compare the find index; queryRecovered opens it
 * for writing, because rolling back a hot journal changes the file, and userVersion goes through
 * it.
 */
#include "tests/support/integrity_check.h"

#include <sqlite3.h>

#include "contacts/record_find_index.h"

namespace support {

std::string integrityCheck(const std::string& path) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW) {
            // The assignment copies the text, whose pointer ends with the finalize. Damage can
            // give several rows; the first is enough to differ from "ok".
            answer = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        }
        sqlite3_finalize(check);
        // The find index is SQLite's as much as the pages are: it must hold the records' keys.
        // (Files of earlier versions have none.)
        sqlite3_stmt* table = nullptr;
        const bool hasIndex =
            sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE name = 'find_index'", -1,
                               &table, nullptr) == SQLITE_OK &&
            sqlite3_step(table) == SQLITE_ROW;
        sqlite3_finalize(table);
        bool agrees = false;
        // Only asked after "ok", so a page error keeps its own message. A comparison that fails
        // counts as a difference.
        if (answer == "ok" && hasIndex &&
            (contacts::findIndexAgrees(db, agrees) != SQLITE_OK || !agrees)) {
            answer = "the find index differs from the records";
        }
    }
    sqlite3_close(db);
    return answer;
}

int userVersion(const std::string& path) {
    return static_cast<int>(queryRecovered(path, "PRAGMA user_version"));
}

long long queryRecovered(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    long long value = -1;
    // Without the create flag a missing file gives -1, not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            value = sqlite3_column_int64(query, 0);
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return value;
}

}  // namespace support
