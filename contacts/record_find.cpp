// Finding by what one remembers: each rank's candidates from the find index in file order,
// each read and ranked, so that a record counts once, at its best rank.
#include <array>

#include "contacts/find_keys.h"
#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"
#include "contacts/record_file.h"

namespace contacts {

namespace {

// The record's seven fields as the index read them, texts kept in texts.
int readFindFields(sqlite::Statement& read, std::int64_t rowid, std::array<std::string, 7>& texts,
                   FindFields& fields) {
    // Every later step runs only while rc is SQLITE_OK, so a failed bind skips the read and its
    // code reaches the caller.
    int rc = read.bindInt64(1, rowid);
    if (rc == SQLITE_OK) {
        rc = read.step();
    }
    if (rc == SQLITE_ROW) {
        for (int k = 0; k < 7; ++k) {
            const auto at = static_cast<std::size_t>(k);
            // The caller passes the same texts for each candidate. A field that is NULL, a number
            // or a blob must be emptied here, or it would keep the previous record's text.
            texts[at].clear();
            if (read.columnType(k) == SQLITE_TEXT) {
                texts[at] = read.columnTextView(k);
            }
            fields[at] = texts[at];
        }
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_NOTFOUND;  // a key of no record: passed over
    }
    // Reset on every path: SQLite refuses a new binding on a statement still standing on a row,
    // and findMatching runs this one again for its next candidate.
    read.reset();
    return rc;
}

// Selects seven columns whatever the file has, so that readFindFields can loop over a fixed count:
// a fieldCount of 2 gives f1, f2 and five NULLs.
std::string readFindSql(int fieldCount) {
    std::string columns;
    for (int number = 1; number <= 7; ++number) {
        columns += number > 1 ? ", " : "";
        columns += number <= fieldCount ? "f" + std::to_string(number) : "NULL";
    }
    return "SELECT " + columns + " FROM records WHERE rowid = ?1";
}

}  // namespace

// An empty query succeeds with no ids. A failure part way returns false and leaves in ids what was
// found so far.
bool RecordEngine::findMatching(std::string_view typed, std::size_t limit,
                                std::vector<std::int64_t>& ids, bool& more) {
    ids.clear();
    more = false;
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    const FindQuery query(typed);
    if (query.empty()) {
        return true;
    }
    OpenFile& open = *impl_->file;
    sqlite3* db = open.db.get();
    sqlite::Statement read;
    sqlite::Statement candidates;
    int rc = read.prepare(db, readFindSql(static_cast<int>(open.fields.size())));
    if (rc == SQLITE_OK) {
        rc = candidates.prepare(
            db, "SELECT rowid FROM find_index WHERE find_index MATCH ?1 ORDER BY rowid");
    }
    std::array<std::string, 7> texts;
    FindFields fields;
    for (int rank = 1; rank <= findRankCount && rc == SQLITE_OK; ++rank) {
        const std::string expression = query.candidates(static_cast<FindRank>(rank));
        if (expression.empty()) {
            // rc is still SQLITE_OK here, so a rank without an expression does not end the search.
            continue;
        }
        candidates.reset();
        rc = candidates.bindText(1, expression);
        while (rc == SQLITE_OK && (rc = candidates.step()) == SQLITE_ROW) {
            const std::int64_t rowid = candidates.columnInt64(0);
            // This replaces the SQLITE_ROW in rc: the loop goes on only after SQLITE_OK, and a
            // failed read ends both loops.
            rc = readFindFields(read, rowid, texts, fields);
            if (rc == SQLITE_NOTFOUND) {
                rc = SQLITE_OK;
                continue;
            }
            // A record whose best rank is 1 may come up again among the candidates of rank 2.
            // rankOf still says 1, so it is not added a second time.
            if (rc == SQLITE_OK && query.rankOf(fields) == rank) {
                // Tested before adding, so more means that a further match exists: with a limit of
                // 2, two matches leave it false and a third sets it and ends the search.
                if (ids.size() == limit) {
                    more = true;
                    return true;
                }
                ids.push_back(rowid);
            }
        }
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    if (rc != SQLITE_OK) {
        impl_->failWith("无法查找联系人。");
        return false;
    }
    return true;
}

// 0 stands alike for no open file, no such record and a failed read; goRecordId then leaves the
// current record where it is.
std::int64_t RecordEngine::recordNumberOf(std::int64_t id) {
    if (!impl_->file) {
        return 0;
    }
    OpenFile& open = *impl_->file;
    std::int64_t number = 0;
    sqlite::Statement exists;
    if (exists.prepare(open.db.get(), "SELECT 1 FROM records WHERE rowid = ?1") != SQLITE_OK ||
        exists.bindInt64(1, id) != SQLITE_OK || exists.step() != SQLITE_ROW ||
        open.ranks.numberOf(id, number) != SQLITE_OK) {
        return 0;
    }
    return number;
}

bool RecordEngine::readRecordId(std::int64_t id, std::vector<FieldValue>& values) {
    values.clear();
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    OpenFile& open = *impl_->file;
    sqlite::Statement read;
    int rc = read.prepare(open.db.get(),
                          "SELECT " + recordColumnList(static_cast<int>(open.fields.size())) +
                              " FROM records WHERE rowid = ?1");
    if (rc == SQLITE_OK && (rc = read.bindInt64(1, id)) == SQLITE_OK &&
        (rc = read.step()) == SQLITE_ROW) {
        for (int k = 0; k < static_cast<int>(open.fields.size()); ++k) {
            // The flag is true for text and NULL. It is false for a number or a blob, whose text
            // form is still handed over.
            values.push_back(
                {read.columnType(k) == SQLITE_TEXT || read.columnType(k) == SQLITE_NULL,
                 read.columnType(k) == SQLITE_NULL ? std::string() : read.columnText(k)});
        }
        return true;
    }
    // SQLITE_DONE means the query ended without a row, so the id is unknown; other codes are
    // failures of SQLite itself.
    if (rc == SQLITE_DONE) {
        impl_->error = {ErrorKind::refused, "没有这条记录。"};
    } else {
        impl_->failWith("无法读出记录。");
    }
    return false;
}

bool RecordEngine::goRecordId(std::int64_t id) {
    const std::int64_t number = recordNumberOf(id);
    if (number == 0) {
        return false;
    }
    impl_->moveTo(id, number);
    return true;
}

}  // namespace contacts
