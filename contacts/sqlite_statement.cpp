/*
 * Carries one prepared statement through its life: prepare, bind, step over the rows, read
 * columns, then reset for another run. All calls work on the one owned handle, and failures come
 * back as SQLite result codes.
 */
#include "contacts/sqlite_statement.h"

#include <climits>

namespace contacts::sqlite {

int Statement::prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    // The size includes the terminating zero, which spares SQLite a copy of the text.
    const int rc =
        sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &raw, nullptr);
    stmt_.reset(raw);
    if (rc != SQLITE_OK) {
        stmt_.reset();
    }
    return rc;
}

int Statement::bindText(int index, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return SQLITE_TOOBIG;
    }
    // SQLITE_TRANSIENT: the caller's text may go away before the statement runs.
    return sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
}

int Statement::bindInt64(int index, std::int64_t value) {
    return sqlite3_bind_int64(stmt_.get(), index, value);
}

int Statement::step() {
    return sqlite3_step(stmt_.get());
}

void Statement::reset() {
    sqlite3_reset(stmt_.get());
    // sqlite3_reset keeps the bindings; without this a parameter left unbound would repeat the
    // last run's value instead of being NULL.
    sqlite3_clear_bindings(stmt_.get());
}

std::string Statement::columnText(int column) const {
    return std::string(columnTextView(column));
}

std::string_view Statement::columnTextView(int column) const {
    // Fetched before the size: this call may convert the value to UTF-8, and the byte count must
    // be that of the converted text.
    const auto* text = sqlite3_column_text(stmt_.get(), column);
    const int bytes = sqlite3_column_bytes(stmt_.get(), column);
    if (text == nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)};
}

}  // namespace contacts::sqlite
