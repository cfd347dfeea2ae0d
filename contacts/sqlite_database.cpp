/*
 * Runs SQL, hands out the main file's handle and builds error values from a connection's last
 * failure; errorText is errorOf cut down to its text.
 */
#include "contacts/sqlite_database.h"

#include "contacts/failure_text.h"

namespace contacts::sqlite {

int execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

sqlite3_file* mainFile(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return nullptr;
    }
    return file;
}

std::string errorText(const std::string& leadIn, sqlite3* db) {
    return errorOf(leadIn, db).text;
}

EngineError errorOf(const std::string& leadIn, sqlite3* db) {
    if (db == nullptr) {
        // sqlite3_open leaves a null handle when it cannot allocate a connection, so null is
        // reported as out of memory.
        return sqliteFailure(leadIn, SQLITE_NOMEM, 0, "out of memory");
    }
    // These describe the connection's latest failure: another call on db before errorOf may
    // replace the cause.
    return sqliteFailure(leadIn, sqlite3_extended_errcode(db), sqlite3_system_errno(db),
                         sqlite3_errmsg(db));
}

}  // namespace contacts::sqlite
