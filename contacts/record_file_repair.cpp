#include "contacts/record_file_repair.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "contacts/failure_text.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/record_find_index.h"
#include "contacts/record_keys.h"
#include "contacts/record_ranks.h"
#include "contacts/sqlite_statement.h"
#include "contacts/sqlite_transaction.h"

namespace contacts {

namespace {

// The first layout of version 2 kept its counts in these two tables; they go when the lookup
// objects are made again.
constexpr const char* staleLookupTables[] = {"record_blocks", "record_groups"};

std::string literal(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::string quotedName(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// The triggers of versions 3, 4 and 5, which keep the cards, the sync state and the keys with the
// records.
std::vector<LookupObject> keptTableTriggers() {
    std::vector<LookupObject> triggers;
    for (const auto& objects :
         {cardSchemaObjects(), syncSchemaObjects(), recordKeysSchemaObjects()}) {
        for (const LookupObject& object : objects) {
            if (object.type == "trigger") {
                triggers.push_back(object);
            }
        }
    }
    return triggers;
}

// The objects made again when their texts are not ours: those of version 2 and the triggers of
// versions 3 and 4 (the cards and sync tables hold what nothing else does, so they are never
// among them).
std::vector<LookupObject> remadeObjects() {
    std::vector<LookupObject> objects = lookupSchemaObjects();
    for (const LookupObject& object : keptTableTriggers()) {
        objects.push_back(object);
    }
    return objects;
}

// A record removed while its trigger was missing left its link behind: the link becomes its
// tombstone, as the trigger would have made it, so that the server hears of the deletion.
constexpr const char* orphanLinksSql =
    "INSERT OR REPLACE INTO sync_tombstones (uid, href, etag) SELECT uid, href, etag FROM"
    " sync_links WHERE record NOT IN (SELECT rowid FROM records);"
    "DELETE FROM sync_links WHERE record NOT IN (SELECT rowid FROM records);";

// Every index and trigger on the records, the count and the cards tables, and anything of our
// names, as the file holds them. SQLite's own indexes of a constraint cannot be dropped and are
// left out.
int listLookupObjects(sqlite3* db, std::vector<LookupObject>& found) {
    std::string tables =
        literal("records") + ", " + literal("record_counts") + ", " + literal(cardTableName);
    for (const LookupObject& object : syncSchemaObjects()) {
        if (object.type == "table") {
            tables += ", " + literal(object.name);
        }
    }
    std::string names;
    for (const char* stale : staleLookupTables) {
        tables += ", " + literal(stale);
        names += literal(stale) + ", ";
    }
    for (const LookupObject& object : remadeObjects()) {
        names += literal(object.name) + ", ";
    }
    names.resize(names.size() - 2);
    sqlite::Statement select;
    int rc = select.prepare(db,
                            "SELECT type, name, coalesce(sql, '') FROM sqlite_schema"
                            " WHERE substr(name, 1, 17) <> 'sqlite_autoindex_' AND"
                            " name NOT IN (" +
                                findObjectNameList() +
                                ") AND"
                                " (type IN ('index', 'trigger') AND tbl_name IN (" +
                                tables + ") OR name IN (" + names + "))");
    while (rc == SQLITE_OK && (rc = select.step()) == SQLITE_ROW) {
        found.push_back({select.columnText(0), select.columnText(1), select.columnText(2)});
        rc = SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool isCanonical(const std::vector<LookupObject>& found) {
    const std::vector<LookupObject> canonical = remadeObjects();
    const auto same = [](const LookupObject& a, const LookupObject& b) {
        return a.type == b.type && a.name == b.name && a.sql == b.sql;
    };
    return found.size() == canonical.size() &&
           std::all_of(canonical.begin(), canonical.end(), [&](const LookupObject& wanted) {
               return std::any_of(found.begin(), found.end(),
                                  [&](const LookupObject& f) { return same(f, wanted); });
           });
}

// Triggers and indexes first: dropping a table takes its own with it.
int dropObjects(sqlite3* db, const std::vector<LookupObject>& found) {
    for (const char* type : {"trigger", "index", "view", "table"}) {
        for (const LookupObject& object : found) {
            if (object.type != type) {
                continue;
            }
            std::string sql = "DROP " + object.type + " IF EXISTS " + quotedName(object.name);
            if (const int rc = sqlite::execute(db, sql.c_str()); rc != SQLITE_OK) {
                return rc;
            }
        }
    }
    return SQLITE_OK;
}

// The card and sync triggers too; without them a removed record may have left its card and its
// link behind.
int makeLookupObjects(sqlite3* db) {
    std::string sql = lookupSchemaSql() + lookupFillSql();
    for (const LookupObject& object : keptTableTriggers()) {
        sql += object.sql + ";";
    }
    sql += "DELETE FROM cards WHERE record NOT IN (SELECT rowid FROM records);";
    sql += orphanLinksSql;
    return sqlite::execute(db, sql.c_str());
}

// One durable transaction; the error is read before a rollback could clear it.
bool durably(sqlite3* db, const std::function<int()>& body, const std::string& leadIn,
             EngineError& error) {
    sqlite::Transaction transaction(db);
    if (transaction.begin() != SQLITE_OK || body() != SQLITE_OK ||
        transaction.commit() != SQLITE_OK) {
        error = sqlite::errorOf(leadIn, db);
        return false;
    }
    return true;
}

// The one row of a query of columns integers (or NULLs).
int queryInts(sqlite3* db, const std::string& sql, int columns,
              std::vector<std::optional<std::int64_t>>& values) {
    sqlite::Statement statement;
    int rc = statement.prepare(db, sql);
    if (rc == SQLITE_OK && (rc = statement.step()) != SQLITE_ROW) {
        return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    }
    if (rc != SQLITE_ROW) {
        return rc;
    }
    values.clear();
    for (int column = 0; column < columns; ++column) {
        values.push_back(statement.columnType(column) == SQLITE_NULL
                             ? std::nullopt
                             : std::optional(statement.columnInt64(column)));
    }
    return SQLITE_OK;
}

int queryFlag(sqlite3* db, const std::string& sql, bool& flag) {
    std::vector<std::optional<std::int64_t>> values;
    const int rc = queryInts(db, sql, 1, values);
    flag = rc == SQLITE_OK && values[0].value_or(0) != 0;
    return rc;
}

// Every count is one a block, group or section can hold, under a key a rowid of 1..largest has,
// no row is of another level, and each level adds up to the same total: a few short reads of
// the counts. againstRows also compares that total with count(*), which reads the whole name
// index (the narrowest over every row; about 15 ms at a million records). Without blocks, the
// groups and sections alone: the blocks are a row per 64 records (2–3 ms at a million), left to
// the recount that follows the first card.
int countsPlausible(sqlite3* db, bool againstRows, bool& plausible, bool blocks = true) {
    plausible = false;
    std::vector<std::optional<std::int64_t>> values;
    // total() never overflows; a total too large for an integer fails the bounds below.
    const std::string top =
        "SELECT CAST(total(count) AS INTEGER) FROM record_counts WHERE shift = " +
        std::to_string(std::end(countShifts)[-1]);
    int rc =
        queryInts(db,
                  "SELECT (" + (againstRows ? std::string("SELECT count(*) FROM records") : top) +
                      "), (SELECT count(*) FROM record_counts" +
                      (blocks ? "" : " WHERE shift > " + std::to_string(countShifts[0])) + ")",
                  2, values);
    if (rc != SQLITE_OK) {
        return rc;
    }
    const std::int64_t records = values[0].value_or(0);
    std::int64_t rowsLeft = values[1].value_or(0);
    for (const int shift : countShifts) {
        if (!blocks && shift == countShifts[0]) {
            continue;
        }
        sqlite::Statement level;
        const std::string keys = "SELECT key FROM record_counts WHERE shift = ?1 ORDER BY key";
        rc = level.prepare(db, "SELECT count(*), total(count) = ?2, min(count), max(count), (" +
                                   keys + " LIMIT 1), (" + keys +
                                   " DESC LIMIT 1)"
                                   " FROM record_counts WHERE shift = ?1");
        if (rc == SQLITE_OK && (rc = level.bindInt64(1, shift)) == SQLITE_OK &&
            (rc = level.bindInt64(2, records)) == SQLITE_OK && (rc = level.step()) == SQLITE_ROW) {
            rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) {
            return rc;
        }
        rowsLeft -= level.columnInt64(0);
        const bool empty = level.columnInt64(0) == 0;
        const auto integers = [&level](int from, int to) {
            for (int column = from; column <= to; ++column) {
                if (level.columnType(column) != SQLITE_INTEGER) {
                    return false;
                }
            }
            return true;
        };
        const bool withinBounds = empty || (integers(2, 5) && level.columnInt64(2) >= 0 &&
                                            level.columnInt64(3) <= (std::int64_t{1} << shift) &&
                                            level.columnInt64(4) >= 0 &&
                                            level.columnInt64(5) <= (largestRecordRowid >> shift));
        // total() never overflows, and is exact for any total a file can have.
        if (!withinBounds || level.columnInt64(1) == 0) {
            return SQLITE_OK;
        }
    }
    plausible = rowsLeft == 0;
    return SQLITE_OK;
}

// The first row is number 1 and the last the number of the total: the counts before either end
// and in their blocks agree with the rows there, where an edit of the latest records would show.
int endsNumbered(sqlite3* db, std::int64_t first, std::int64_t last, bool& numbered) {
    numbered = false;
    RecordRanks ranks;
    std::int64_t total = 0;
    std::int64_t firstNumber = 0;
    std::int64_t lastNumber = 0;
    int rc = ranks.prepare(db);
    if (rc == SQLITE_OK) {
        rc = countedTotal(db, total);
    }
    if (rc == SQLITE_OK) {
        rc = ranks.numberOf(first, firstNumber);
    }
    if (rc == SQLITE_OK) {
        rc = ranks.numberOf(last, lastNumber);
    }
    numbered = rc == SQLITE_OK && firstNumber == 1 && lastNumber == total;
    return rc;
}

// A range of n free rowids, away from 1..n, that every row can pass through on its way to its
// new rowid: above the largest, below the smallest, or just above largestRecordRowid.
std::optional<std::int64_t> passingOffset(sqlite3* db, std::int64_t n, std::int64_t smallest,
                                          std::int64_t largest) {
    const std::int64_t above = std::max(largest, n);
    if (above <= INT64_MAX - n) {
        return above;  // rows pass through above + 1 .. above + n
    }
    const std::int64_t low = std::min<std::int64_t>(smallest, 0);
    if (low >= INT64_MIN + n + 1) {
        return low - n - 1;  // low - n .. low - 1
    }
    if (n <= INT64_MAX - largestRecordRowid) {
        sqlite::Statement taken;
        bool busy = true;
        if (taken.prepare(db,
                          "SELECT EXISTS (SELECT 1 FROM records WHERE rowid BETWEEN ?1 AND ?2)") ==
                SQLITE_OK &&
            taken.bindInt64(1, largestRecordRowid + 1) == SQLITE_OK &&
            taken.bindInt64(2, largestRecordRowid + n) == SQLITE_OK && taken.step() == SQLITE_ROW) {
            busy = taken.columnInt64(0) != 0;
        }
        if (!busy) {
            return largestRecordRowid;
        }
    }
    return std::nullopt;
}

// One UPDATE bound to offset; SQLite's code.
int runWithOffset(sqlite3* db, const std::string& sql, std::int64_t offset) {
    sqlite::Statement statement;
    int rc = statement.prepare(db, sql);
    if (rc == SQLITE_OK && (rc = statement.bindInt64(1, offset)) == SQLITE_OK) {
        rc = statement.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
    return rc;
}

// Rowids 1..n in file order, the values untouched, each card and link moved with its record
// (first, while the records still have the rowids they are keyed by). The triggers do not see a
// change of rowid, so no moved record leaves a tombstone, and the lookup objects are made again
// after it.
int renumberRecords(sqlite3* db, const std::vector<LookupObject>& found, std::int64_t offset) {
    const std::string numbered =
        " = ?1 + n.number FROM (SELECT rowid AS old, row_number() OVER (ORDER BY rowid) AS number"
        " FROM records) AS n WHERE ";
    int rc = dropObjects(db, found);
    // A card left without its record has no place to go.
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(db,
                             "DELETE FROM cards WHERE record NOT IN (SELECT rowid FROM records)");
    }
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(db, orphanLinksSql);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(
            db, "DELETE FROM match_keys WHERE record NOT IN (SELECT rowid FROM records)");
    }
    for (const char* table : {cardTableName, syncLinksTable, recordKeysTable}) {
        const std::string name = table;
        if (rc == SQLITE_OK) {
            rc = runWithOffset(
                db, "UPDATE " + name + " SET record" + numbered + name + ".record = n.old", offset);
        }
    }
    if (rc == SQLITE_OK) {
        rc = runWithOffset(db, "UPDATE records SET rowid" + numbered + "records.rowid = n.old",
                           offset);
    }
    for (const char* table : {cardTableName, syncLinksTable, recordKeysTable}) {
        if (rc == SQLITE_OK) {
            rc = runWithOffset(db, std::string("UPDATE ") + table + " SET record = record - ?1",
                               offset);
        }
    }
    if (rc == SQLITE_OK) {
        rc = runWithOffset(db, "UPDATE records SET rowid = rowid - ?1", offset);
    }
    if (rc == SQLITE_OK) {
        rc = makeLookupObjects(db);
    }
    // Every key of the find index names a rowid that has moved.
    return rc == SQLITE_OK ? remakeFindIndex(db) : rc;
}

std::string countsLeadIn(const std::string& path) {
    return "联系人文件" + inQuotes(path) + "里的记录计数不对，无法重新计算。";
}

}  // namespace

namespace {

bool checkAndRepair(sqlite3* db, const std::string& path, bool blocks, std::string& notice,
                    EngineError& error) {
    notice.clear();
    std::vector<LookupObject> found;
    std::vector<std::optional<std::int64_t>> ends;
    int rc = listLookupObjects(db, found);
    if (rc == SQLITE_OK) {
        rc = queryInts(db,
                       "SELECT (SELECT min(rowid) FROM records), (SELECT max(rowid) FROM records)",
                       2, ends);
    }
    if (rc != SQLITE_OK) {
        error = openFailure(rc, db, path);
        return false;
    }
    if (ends[0] && (*ends[0] < 1 || *ends[1] > largestRecordRowid)) {
        std::int64_t n = 0;
        if (!pragmaInt(db, "SELECT count(*) FROM records", n, rc)) {
            error = openFailure(rc, db, path);
            return false;
        }
        const std::optional<std::int64_t> offset = passingOffset(db, n, *ends[0], *ends[1]);
        if (!offset) {
            error = {ErrorKind::damaged,
                     "联系人文件" + inQuotes(path) + "里的记录编号超出范围，无法重新编号。"};
            return false;
        }
        if (!durably(
                db, [&] { return renumberRecords(db, found, *offset); },
                "联系人文件" + inQuotes(path) + "里有编号超出范围的记录，无法重新编号。", error)) {
            return false;
        }
        notice = recordsRenumberedText;
        return true;
    }
    if (!isCanonical(found)) {
        if (!durably(
                db,
                [&] {
                    const int dropped = dropObjects(db, found);
                    return dropped == SQLITE_OK ? makeLookupObjects(db) : dropped;
                },
                countsLeadIn(path), error)) {
            return false;
        }
        notice = countsRepairedText;
        return true;
    }
    bool plausible = false;
    if ((rc = countsPlausible(db, false, plausible, blocks)) == SQLITE_OK && plausible && ends[0]) {
        rc = endsNumbered(db, *ends[0], *ends[1], plausible);
    }
    if (rc != SQLITE_OK) {
        error = openFailure(rc, db, path);
        return false;
    }
    if (!plausible) {
        if (!rebuildCounts(db, countsLeadIn(path), error)) {
            return false;
        }
        notice = countsRepairedText;
    }
    return true;
}

// What a table kept beside the records is told by when it is missing or not ours.
struct KeptTableTexts {
    std::string_view remade;  // the notice after it was made again
    const char* wrong;        // after the path: refused
    const char* notRemade;    // after the path: could not be made again
};

constexpr KeptTableTexts cardTableTexts{cardsRemadeText, "里保存完整名片的表不正确，无法打开。",
                                        "里保存完整名片的表不见了，无法重新建立。"};
constexpr KeptTableTexts syncTableTexts{syncStateRemadeText, "里保存同步状态的表不正确，无法打开。",
                                        "里保存同步状态的表不见了，无法重新建立。"};

// A table kept beside the records (the cards, the sync state): made again, empty, when it is
// missing, as nothing it held is left to lose. One of another text may hold what it keeps in a
// form the program does not know: the file is refused rather than changed.
bool checkKeptTable(sqlite3* db, const std::string& path, const LookupObject& table,
                    const KeptTableTexts& texts, std::string& notice, EngineError& error) {
    sqlite::Statement select;
    int rc = select.prepare(db, "SELECT type, coalesce(sql, '') FROM sqlite_schema WHERE name = " +
                                    literal(table.name));
    if (rc == SQLITE_OK) {
        rc = select.step();
    }
    if (rc == SQLITE_ROW) {
        if (select.columnText(0) == table.type && select.columnText(1) == table.sql) {
            return true;
        }
        error = {ErrorKind::damaged, "联系人文件" + inQuotes(path) + texts.wrong};
        return false;
    }
    if (rc != SQLITE_DONE) {
        error = openFailure(rc, db, path);
        return false;
    }
    if (!durably(
            db, [&] { return sqlite::execute(db, (table.sql + ";").c_str()); },
            "联系人文件" + inQuotes(path) + texts.notRemade, error)) {
        return false;
    }
    notice = texts.remade;
    return true;
}

// The cards table, then the sync tables, each told once however many were made again.
bool checkKeptTables(sqlite3* db, const std::string& path, std::string& notice,
                     EngineError& error) {
    notice.clear();
    if (!checkKeptTable(db, path, cardSchemaObjects()[0], cardTableTexts, notice, error)) {
        return false;
    }
    std::string syncNotice;
    for (const LookupObject& object : syncSchemaObjects()) {
        if (object.type == "table" &&
            !checkKeptTable(db, path, object, syncTableTexts, syncNotice, error)) {
            return false;
        }
    }
    if (syncNotice.empty()) {
        return true;
    }
    // Without the links the token would only give what changed since: the next sync must compare
    // every card, or it would send the records again beside their own cards.
    const std::string forgetToken =
        std::string("DELETE FROM ") + syncAccountTable + " WHERE key = " + literal(syncTokenKey);
    if (!durably(
            db, [&] { return sqlite::execute(db, forgetToken.c_str()); },
            "联系人文件" + inQuotes(path) + syncTableTexts.notRemade, error)) {
        return false;
    }
    notice = notice.empty() ? syncNotice : notice + "\n" + syncNotice;
    return true;
}

}  // namespace

// The pages the checks read are of no use to what follows: dropped, so that the cache holds
// what the person looks at, as after an open without the checks.
bool checkLookupAtOpen(sqlite3* db, const std::string& path, std::string& notice,
                       EngineError& error, bool blocks) {
    std::string cardNotice;
    const bool checked = checkKeptTables(db, path, cardNotice, error) &&
                         checkAndRepair(db, path, blocks, notice, error);
    if (!cardNotice.empty()) {
        notice = notice.empty() ? cardNotice : cardNotice + "\n" + notice;
    }
    sqlite3_db_release_memory(db);
    return checked;
}

int recountAgrees(sqlite3* db, bool& agrees) {
    Recount recount(db);
    bool finished = false;
    const int rc = recount.step(Recount::Clock::time_point::max(), finished);
    agrees = rc == SQLITE_OK && recount.agrees();
    return rc;
}

int Recount::countRows(std::int64_t from, std::int64_t to, std::int64_t& rows) {
    int rc = rows_.prepared() ? SQLITE_OK
                              : rows_.prepare(db_,
                                              "SELECT count(*) FROM records"
                                              " WHERE rowid >= ?1 AND rowid < ?2");
    if (rc == SQLITE_OK && (rc = rows_.bindInt64(1, from)) == SQLITE_OK &&
        (rc = rows_.bindInt64(2, to)) == SQLITE_OK && (rc = rows_.step()) == SQLITE_ROW) {
        rows = rows_.columnInt64(0);
        rc = SQLITE_OK;
    }
    rows_.reset();
    return rc;
}

// Each listed block against its rows, and the rowids between listed blocks empty: together they
// say that level's counts add up to every row.
int Recount::stepBlocks(Clock::time_point deadline) {
    constexpr int shift = countShifts[0];
    int rc = blocks_.prepared()
                 ? SQLITE_OK
                 : blocks_.prepare(db_, "SELECT key, count FROM record_counts WHERE shift = " +
                                            std::to_string(shift) + " AND key > ?1 ORDER BY key");
    if (rc == SQLITE_OK) {
        rc = blocks_.bindInt64(1, lastKey_);
    }
    bool first = true;
    while (rc == SQLITE_OK && (first || Clock::now() < deadline)) {
        first = false;
        rc = blocks_.step();
        const bool listed = rc == SQLITE_ROW;
        if (!listed && rc != SQLITE_DONE) {
            break;
        }
        const std::int64_t gapFrom =
            lastKey_ < 0 ? std::numeric_limits<std::int64_t>::min() : (lastKey_ + 1) << shift;
        const std::int64_t key = listed ? blocks_.columnInt64(0) : 0;
        const std::int64_t gapTo = listed ? key << shift : std::numeric_limits<std::int64_t>::max();
        std::int64_t rows = 0;
        if ((rc = countRows(gapFrom, gapTo, rows)) != SQLITE_OK) {
            break;
        }
        wrong_ = wrong_ || rows != 0;
        if (!listed) {
            phase_ = Phase::levels;
            break;
        }
        const std::int64_t counted = blocks_.columnInt64(1);
        if ((rc = countRows(key << shift, (key + 1) << shift, rows)) != SQLITE_OK) {
            break;
        }
        wrong_ = wrong_ || rows != counted;
        lastKey_ = key;
        if (wrong_) {
            phase_ = Phase::done;
            break;
        }
    }
    blocks_.reset();
    return rc;
}

int Recount::step(Clock::time_point deadline, bool& finished) {
    finished = false;
    int rc = SQLITE_OK;
    if (phase_ == Phase::totals) {
        // Bounds, no stray level, every level adding up to the same total.
        bool plausible = false;
        rc = countsPlausible(db_, false, plausible);
        wrong_ = !plausible;
        phase_ = plausible ? Phase::blocks : Phase::done;
    }
    while (rc == SQLITE_OK && phase_ == Phase::blocks) {
        rc = stepBlocks(deadline);
        if (phase_ == Phase::blocks && Clock::now() >= deadline) {
            return rc;
        }
    }
    if (rc == SQLITE_OK && phase_ == Phase::levels) {
        for (std::size_t k = 1; rc == SQLITE_OK && !wrong_ && k < std::size(countShifts); ++k) {
            const std::string below = std::to_string(countShifts[k] - countShifts[k - 1]);
            rc = queryFlag(db_,
                           "SELECT EXISTS (SELECT 1 FROM record_counts AS c WHERE c.shift = " +
                               std::to_string(countShifts[k]) +
                               " AND c.count <> (SELECT coalesce(sum(count), 0) FROM"
                               " record_counts AS b WHERE b.shift = " +
                               std::to_string(countShifts[k - 1]) + " AND b.key >= c.key << " +
                               below + " AND b.key < (c.key + 1) << " + below + "))",
                           wrong_);
        }
        phase_ = Phase::done;
    }
    finished = rc == SQLITE_OK && phase_ == Phase::done;
    return rc;
}

bool rebuildCounts(sqlite3* db, const std::string& leadIn, EngineError& error) {
    const std::string sql = "DELETE FROM record_counts;" + lookupFillSql();
    return durably(
        db, [&] { return sqlite::execute(db, sql.c_str()); }, leadIn, error);
}

int countedTotal(sqlite3* db, std::int64_t& count) {
    int rc = SQLITE_OK;
    const std::string sql = "SELECT coalesce(sum(count), 0) FROM record_counts WHERE shift = " +
                            std::to_string(std::end(countShifts)[-1]);
    pragmaInt(db, sql.c_str(), count, rc);
    return rc;
}

}  // namespace contacts
