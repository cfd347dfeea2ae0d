// Ownership of an SQLite connection and the few calls every user of one needs.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "contacts/engine_error.h"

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
// The same with its kind, both from the connection's last failure.
EngineError errorOf(const std::string& leadIn, sqlite3* db);

// The connection's main database file as SQLite's own file layer holds it, or nullptr when
// there is none open: reading it takes no lock and replays no journal.
sqlite3_file* mainFile(sqlite3* db);

}  // namespace contacts::sqlite
