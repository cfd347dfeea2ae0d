// A prepared statement that finalizes itself.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace contacts::sqlite {

class Statement {
  public:
    Statement() = default;

    // Answers SQLite's result code; the statement is usable only after SQLITE_OK.
    int prepare(sqlite3* db, const std::string& sql);
    bool prepared() const { return stmt_ != nullptr; }

    int bindText(int index, std::string_view text);
    int bindInt64(int index, std::int64_t value);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Makes the statement ready for the next run with fresh bindings.
    void reset();

    int columnType(int column) const { return sqlite3_column_type(stmt_.get(), column); }
    std::int64_t columnInt64(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
    std::string columnText(int column) const;
    // The text in place: valid until the next step or reset.
    std::string_view columnTextView(int column) const;

  private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

}  // namespace contacts::sqlite
