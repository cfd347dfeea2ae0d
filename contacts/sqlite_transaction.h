// A write transaction that rolls back unless it was committed.
#pragma once

#include <sqlite3.h>

namespace contacts::sqlite {

class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    int begin();
    int commit();

  private:
    sqlite3* db_;
    bool open_ = false;
};

}  // namespace contacts::sqlite
