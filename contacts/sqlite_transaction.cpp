#include "contacts/sqlite_transaction.h"

#include "contacts/sqlite_database.h"

namespace contacts::sqlite {

Transaction::~Transaction() {
    // A failed COMMIT may already have rolled back on its own; only roll back what is still open.
    if (open_ && sqlite3_get_autocommit(db_) == 0) {
        execute(db_, "ROLLBACK");
    }
}

int Transaction::begin() {
    const int rc = execute(db_, "BEGIN IMMEDIATE");
    open_ = rc == SQLITE_OK;
    return rc;
}

int Transaction::commit() {
    const int rc = execute(db_, "COMMIT");
    if (rc == SQLITE_OK) {
        open_ = false;
    }
    return rc;
}

}  // namespace contacts::sqlite
