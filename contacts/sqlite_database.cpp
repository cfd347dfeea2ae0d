#include "contacts/sqlite_database.h"

namespace contacts::sqlite {

int execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

std::string errorText(const std::string& leadIn, sqlite3* db) {
    const char* detail = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    return leadIn + "（" + (detail != nullptr ? detail : "unknown error") + "）";
}

}  // namespace contacts::sqlite
