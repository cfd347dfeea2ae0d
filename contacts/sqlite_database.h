// Ownership of an SQLite connection and the few calls every user of one needs.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace contacts::sqlite {

struct DatabaseCloser {
    // close_v2 defers the close until every statement is finalized, so order never leaks.
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

// Runs SQL text that binds nothing; answers SQLite's result code.
int execute(sqlite3* db, const char* sql);

// A lead-in for the user, the cause in Chinese words, then SQLite's own explanation.
std::string errorText(const std::string& leadIn, sqlite3* db);

// SQLite reports another holder of the file's lock as busy or locked.
inline bool isLockConflict(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace contacts::sqlite
