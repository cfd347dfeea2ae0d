#include "contacts/record_ranks.h"

#include <iterator>
#include <string>

#include "contacts/record_file.h"

namespace contacts {

namespace {

// Each level holds 64 entries of the level below it.
constexpr int levelBits = 6;

// The rows before rowid, level by level from the largest: whole sections before its section,
// whole groups before its group inside that section, and so on down to its own block.
std::string numberOfSql() {
    std::string sql =
        "SELECT (SELECT count(*) FROM records WHERE rowid >= ((?1 >> 6) << 6)"
        " AND rowid <= ?1)";
    const auto levels = std::size(countShifts);
    for (std::size_t k = 0; k < levels; ++k) {
        const std::string shift = std::to_string(countShifts[k]);
        const std::string lower =
            k + 1 < levels ? "((?1 >> " + std::to_string(countShifts[k + 1]) + ") << 6)" : "0";
        sql += " + (SELECT coalesce(sum(count), 0) FROM record_counts WHERE shift = " + shift +
               " AND key >= " + lower + " AND key < (?1 >> " + shift + "))";
    }
    return sql;
}

}  // namespace

int RecordRanks::prepare(sqlite3* db) {
    int rc = numberOfRow_.prepare(db, numberOfSql());
    if (rc == SQLITE_OK) {
        rc = counts_.prepare(db,
                             "SELECT key, count FROM record_counts WHERE shift = ?1"
                             " AND key >= ?2 AND key < ?3 AND count > 0 ORDER BY key");
    }
    if (rc == SQLITE_OK) {
        rc = inBlock_.prepare(db, "SELECT rowid FROM records WHERE rowid >= ?1 AND rowid < ?1 + " +
                                      std::to_string(1 << countShifts[0]) +
                                      " ORDER BY rowid LIMIT 1 OFFSET ?2");
    }
    return rc;
}

int RecordRanks::numberOf(std::int64_t rowid, std::int64_t& number) {
    numberOfRow_.reset();
    int rc = numberOfRow_.bindInt64(1, rowid);
    if (rc == SQLITE_OK && (rc = numberOfRow_.step()) == SQLITE_ROW) {
        number = numberOfRow_.columnInt64(0);
        rc = SQLITE_OK;
    }
    numberOfRow_.reset();
    return rc;
}

int RecordRanks::rowidOf(std::int64_t number, std::int64_t& rowid) {
    // From the largest level down: the entry that holds the remaining-th record, then the
    // record's place inside it.
    std::int64_t remaining = number;
    std::int64_t first = 0;  // the range of keys to walk at this level
    std::int64_t end = INT64_MAX;
    for (auto level = std::size(countShifts); level-- > 0;) {
        counts_.reset();
        int rc = counts_.bindInt64(1, countShifts[level]);
        if (rc == SQLITE_OK && (rc = counts_.bindInt64(2, first)) == SQLITE_OK) {
            rc = counts_.bindInt64(3, end);
        }
        std::int64_t key = -1;
        while (rc == SQLITE_OK && (rc = counts_.step()) == SQLITE_ROW) {
            const std::int64_t count = counts_.columnInt64(1);
            if (remaining <= count) {
                key = counts_.columnInt64(0);
                rc = SQLITE_OK;
                break;
            }
            remaining -= count;
            rc = SQLITE_OK;
        }
        counts_.reset();
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
            return rc;
        }
        // Counts that disagree with the rows (until the recount mends them) may point at no
        // record, or at a key no rowid has: the number is then not found.
        if (key < 0 || key >= (INT64_MAX >> levelBits)) {
            return SQLITE_NOTFOUND;
        }
        first = key << levelBits;
        end = (key + 1) << levelBits;
    }
    // first is now the block's first rowid.
    if (remaining > (1 << countShifts[0])) {
        return SQLITE_NOTFOUND;
    }
    inBlock_.reset();
    int rc = inBlock_.bindInt64(1, first);
    if (rc == SQLITE_OK && (rc = inBlock_.bindInt64(2, remaining - 1)) == SQLITE_OK) {
        rc = inBlock_.step();
        if (rc == SQLITE_ROW) {
            rowid = inBlock_.columnInt64(0);
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_NOTFOUND;
        }
    }
    inBlock_.reset();
    return rc;
}

}  // namespace contacts
