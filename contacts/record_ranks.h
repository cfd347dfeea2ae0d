// Record numbers from rowids and rowids from record numbers, through the counts per block,
// group and section of rowids that the file's triggers keep: a few short sums instead of a walk
// over every record.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "contacts/sqlite_statement.h"

namespace contacts {

class RecordRanks {
  public:
    int prepare(sqlite3* db);
    // The number (1..count) of the record with this rowid. Answers SQLite's code.
    int numberOf(std::int64_t rowid, std::int64_t& number);
    // The rowid of the record with this number, which must be 1..count. Answers SQLite's code;
    // SQLITE_NOTFOUND when the counts hold no such number.
    int rowidOf(std::int64_t number, std::int64_t& rowid);

  private:
    sqlite::Statement numberOfRow_;
    sqlite::Statement counts_;   // one level's counts in key order, within a range of keys
    sqlite::Statement inBlock_;  // the n-th row of a block
};

}  // namespace contacts
