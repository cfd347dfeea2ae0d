#include "contacts/record_ranks.h"

namespace contacts {

namespace {

// A block is 64 rowids and a group 64 blocks, as the triggers count them.
constexpr int blockShift = 6;
constexpr int groupShift = 12;

// Steps through rows of (key, count) until the one that holds the remaining-th record; answers
// its key and leaves in remaining the record's place inside it.
int walkCounts(sqlite::Statement& rows, std::int64_t& remaining, std::int64_t& key) {
    int rc = SQLITE_OK;
    while ((rc = rows.step()) == SQLITE_ROW) {
        const std::int64_t count = rows.columnInt64(1);
        if (remaining <= count) {
            key = rows.columnInt64(0);
            rows.reset();
            return SQLITE_OK;
        }
        remaining -= count;
    }
    rows.reset();
    return rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc;
}

}  // namespace

int RecordRanks::prepare(sqlite3* db) {
    int rc = numberOfRow_.prepare(
        db,
        "SELECT (SELECT coalesce(sum(count), 0) FROM record_groups WHERE grp < (?1 >> 12))"
        " + (SELECT coalesce(sum(count), 0) FROM record_blocks"
        "    WHERE block >= ((?1 >> 12) << 6) AND block < (?1 >> 6))"
        " + (SELECT count(*) FROM records WHERE rowid >= ((?1 >> 6) << 6) AND rowid <= ?1)");
    if (rc == SQLITE_OK) {
        rc = groups_.prepare(db,
                             "SELECT grp, count FROM record_groups WHERE count > 0 ORDER BY grp");
    }
    if (rc == SQLITE_OK) {
        rc = blocks_.prepare(db,
                             "SELECT block, count FROM record_blocks"
                             " WHERE block >= ?1 AND block < ?2 AND count > 0 ORDER BY block");
    }
    if (rc == SQLITE_OK) {
        rc = inBlock_.prepare(
            db, "SELECT rowid FROM records WHERE rowid >= ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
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
    std::int64_t remaining = number;
    std::int64_t group = 0;
    int rc = walkCounts(groups_, remaining, group);
    std::int64_t block = 0;
    if (rc == SQLITE_OK &&
        (rc = blocks_.bindInt64(1, group << (groupShift - blockShift))) == SQLITE_OK &&
        (rc = blocks_.bindInt64(2, (group + 1) << (groupShift - blockShift))) == SQLITE_OK) {
        rc = walkCounts(blocks_, remaining, block);
    }
    if (rc != SQLITE_OK) {
        return rc;
    }
    inBlock_.reset();
    if ((rc = inBlock_.bindInt64(1, block << blockShift)) == SQLITE_OK &&
        (rc = inBlock_.bindInt64(2, remaining - 1)) == SQLITE_OK) {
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
