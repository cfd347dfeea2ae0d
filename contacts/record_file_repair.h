// The lookup tables checked against the records, and rebuilt when they disagree. A file edited
// by hand or by another tool may hold counts that do not match its rows, a lookup object of the
// right name that does something else, or rowids that the counts cannot number. Each repair is
// one durable transaction; a file that needs none is never written.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contacts/engine_error.h"
#include "contacts/sqlite_statement.h"

namespace contacts {

// The rowids the counts number: far enough from either end of a 64-bit integer that no key
// computation overflows and that SQLite always puts a new row after the last one. 0 is the
// engine's "no record".
inline constexpr std::int64_t largestRecordRowid = std::int64_t{1} << 62;

// Told once after a repair.
inline constexpr std::string_view countsRepairedText = "联系人文件里的记录计数不对，已经重新计算。";
inline constexpr std::string_view recordsRenumberedText =
    "联系人文件里有编号超出范围的记录，已经按原来的顺序重新编号，记录计数也已重新计算。";

inline constexpr std::string_view cardsRemadeText =
    "联系人文件里保存完整名片的表不见了，已经重新建立，原来保存的完整名片找不回来了。";
inline constexpr std::string_view syncStateRemadeText =
    "联系人文件里保存同步状态的表不见了，已经重新建立，下次同步时会重新比对服务器上的名片。";

// At open, before the first card, and cheap at any size: the lookup objects' texts, the rowid
// range, every count within what its block can hold, and each level's total against count(*).
// What fails is repaired in one durable transaction: rowids out of range are renumbered 1..n in
// file order (each card and sync link with its record, leaving no tombstone), lookup objects of a
// foreign text are made again (the cards of removed records removed, their links made
// tombstones), wrong counts refilled, a missing cards or sync table made again, empty; a cards or
// sync table of a foreign text is refused. notice
// says what was repaired (empty when nothing). False, with the text in error and nothing
// written, when the file could not be read or repaired.
// blocks false leaves the counts of the blocks to the full recount, which must then follow
// before any change.
bool checkLookupAtOpen(sqlite3* db, const std::string& path, std::string& notice,
                       EngineError& error, bool blocks = true);

// The full recount: every block's count against its rows, every larger count against the
// level below, and the totals. Reads each block once (about 0.2 s at a million records).
// Answers SQLite's code; agrees says whether every count is right.
int recountAgrees(sqlite3* db, bool& agrees);

// The same recount in pieces, so that a window can go on answering between them. Each step reads
// blocks until the deadline (at least one), holding no statement open between steps; the file
// must not change meanwhile. The rows of the blocks no count lists are counted on the way, range
// by range through the rowids, in place of the count(*) over the whole table.
class Recount {
  public:
    using Clock = std::chrono::steady_clock;
    explicit Recount(sqlite3* db) : db_(db) {}
    // SQLite's code; finished once every count has been compared (agrees() then answers).
    int step(Clock::time_point deadline, bool& finished);
    bool agrees() const { return phase_ == Phase::done && !wrong_; }

  private:
    enum class Phase { totals, blocks, levels, done };
    int stepBlocks(Clock::time_point deadline);
    int countRows(std::int64_t from, std::int64_t to, std::int64_t& rows);

    sqlite3* db_;
    Phase phase_ = Phase::totals;
    bool wrong_ = false;
    std::int64_t lastKey_ = -1;  // the last block compared; keys are never negative
    sqlite::Statement blocks_;
    sqlite::Statement rows_;
};

// Refills record_counts from the records, in one durable transaction. On false, error is leadIn
// with the cause.
bool rebuildCounts(sqlite3* db, const std::string& leadIn, EngineError& error);

// The number of records by the largest level's counts.
int countedTotal(sqlite3* db, std::int64_t& count);

}  // namespace contacts
