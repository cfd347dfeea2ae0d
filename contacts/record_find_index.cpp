/*
 * Keeps a full-text index of the records' find keys in step with the records. Triggers note
 * changed records in find_pending; updateFindIndex then takes out the keys the index holds for
 * them, puts in those of their present values and clears the notes. beginFindAppend and
 * endFindAppend bracket a bulk import, which runs without the trigger for new rows. At open the
 * schema texts are compared and the table is probed, and a mismatch leads to a rebuild from the
 * records. The SQL calls find_keys, so that function must be registered on the connection before
 * anything is indexed.
 */
#include "contacts/record_find_index.h"

#include <algorithm>
#include <set>
#include <utility>

#include "contacts/failure_text.h"
#include "contacts/find_keys.h"
#include "contacts/record_file_checks.h"
#include "contacts/sqlite_statement.h"
#include "contacts/sqlite_transaction.h"

namespace contacts {

namespace {

// find_keys(f1, …, f7) of a row, with NULL for a field the file does not have.
std::string keysCall(std::string_view row, int fieldCount) {
    // row is a column prefix with its dot, or empty: "records." with a fieldCount of 2 gives
    // find_keys(records.f1, records.f2, NULL, NULL, NULL, NULL, NULL).
    std::string call = "find_keys(";
    for (int number = 1; number <= 7; ++number) {
        call += number > 1 ? ", " : "";
        call += number <= fieldCount ? std::string(row) + "f" + std::to_string(number) : "NULL";
    }
    return call + ")";
}

// The first change of a record since the index was last brought up to date keeps what the
// index holds of it: nothing for a new row, the old values for a changed or removed one.
std::string pendingNew(std::string_view row) {
    // record is the primary key, so OR IGNORE keeps the first note. A row added and then changed
    // stays at indexed = 0, and no attempt is made to delete keys the index never had.
    return " INSERT OR IGNORE INTO find_pending (record, indexed) VALUES (" + std::string(row) +
           "rowid, 0);";
}

// With a fieldCount of 2 this names f1 and f2 only; f3 to f7 of the note stay NULL, which is what
// keysCall passes for missing fields. The keys worked out from the note therefore equal those once
// indexed.
std::string pendingOld(int fieldCount) {
    std::string columns;
    std::string values;
    for (int number = 1; number <= 7 && number <= fieldCount; ++number) {
        columns += ", f" + std::to_string(number);
        values += ", old.f" + std::to_string(number);
    }
    return " INSERT OR IGNORE INTO find_pending (record, indexed" + columns +
           ") VALUES (old.rowid, 1" + values + ");";
}

// Does no escaping, so it fits only names without a quote, such as those in findObjectNames.
std::string literal(std::string_view text) {
    return "'" + std::string(text) + "'";
}

const char* const findObjectNames[] = {"find_index", "find_pending", "records_find_added",
                                       "records_find_removed", "records_find_changed"};
// FTS5's own tables behind find_index; dropped with it, or alone when it is gone.
const char* const shadowTables[] = {"find_index_data", "find_index_idx", "find_index_config",
                                    "find_index_content", "find_index_docsize"};

// The table of the first form, whose keys held every beginning of the pinyin: made again at
// open without a word, as a file of that form is not damaged.
constexpr const char* firstFormTable =
    "CREATE VIRTUAL TABLE find_index USING fts5(keys, content='', detail=none,"
    " columnsize=0, tokenize='ascii')";

bool ofFirstForm(const std::vector<LookupObject>& found) {
    return std::any_of(found.begin(), found.end(), [](const LookupObject& object) {
        return object.name == findIndexTable && object.sql == firstFormTable;
    });
}

// Appends to found and does not clear it. An object that is missing is simply not listed, which
// the caller sees when it compares.
int listFindObjects(sqlite3* db, std::vector<LookupObject>& found) {
    sqlite::Statement select;
    int rc = select.prepare(
        db, "SELECT type, name, coalesce(sql, '') FROM sqlite_schema WHERE name IN (" +
                findObjectNameList() + ")");
    while (rc == SQLITE_OK && (rc = select.step()) == SQLITE_ROW) {
        found.push_back({select.columnText(0), select.columnText(1), select.columnText(2)});
        rc = SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Takes copies because it sorts them. std::equal with both ends given also compares the lengths,
// so a missing object counts as a difference.
bool sameObjects(std::vector<LookupObject> found, std::vector<LookupObject> wanted) {
    const auto byName = [](const LookupObject& a, const LookupObject& b) {
        return a.name < b.name;
    };
    std::sort(found.begin(), found.end(), byName);
    std::sort(wanted.begin(), wanted.end(), byName);
    return std::equal(found.begin(), found.end(), wanted.begin(), wanted.end(),
                      [](const LookupObject& a, const LookupObject& b) {
                          return a.type == b.type && a.name == b.name && a.sql == b.sql;
                      });
}

// The index answers a query of a key no record has: FTS5 reads its structure to say so. SQLITE_OK
// when it reads, SQLITE_CORRUPT when FTS5 cannot make sense of it, else the failure (the disk).
int indexReads(sqlite3* db) {
    sqlite::Statement probe;
    int rc = probe.prepare(db, "SELECT rowid FROM find_index WHERE find_index MATCH 'e' LIMIT 1");
    if (rc == SQLITE_OK) {
        rc = probe.step();
    }
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        return SQLITE_OK;
    }
    // The low byte is the primary code: SQLITE_CORRUPT_VTAB, 267, gives 11, which is
    // SQLITE_CORRUPT. SQLITE_ERROR counts as damage too, while a code such as SQLITE_IOERR_READ is
    // returned whole, so that the caller does not rebuild because of a disk failure.
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_ERROR ? SQLITE_CORRUPT : rc;
}

int remakeIndex(sqlite3* db, const std::vector<LookupObject>& found, int fieldCount) {
    // The triggers sit on records and would not go away with the tables they write to, so they are
    // dropped by themselves.
    for (const LookupObject& object : found) {
        if (object.type == "trigger") {
            const std::string sql = "DROP TRIGGER IF EXISTS \"" + object.name + "\"";
            if (const int rc = sqlite::execute(db, sql.c_str()); rc != SQLITE_OK) {
                return rc;
            }
        }
    }
    // A damaged FTS5 table may refuse its own DROP: its shadow tables go by name then, and the
    // schema row with writable_schema, which only this connection sees while it holds the lock.
    if (sqlite::execute(db, "DROP TABLE IF EXISTS find_index") != SQLITE_OK) {
        const int rc = sqlite::execute(db,
                                       "PRAGMA writable_schema = ON;"
                                       "DELETE FROM sqlite_schema WHERE name = 'find_index';"
                                       "PRAGMA writable_schema = OFF;");
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    // After an ordinary DROP of find_index these are already gone and IF EXISTS passes over them.
    // After the schema row alone was deleted they remain, and their names would stand in the way
    // of the new table.
    for (const char* shadow : shadowTables) {
        const std::string sql = std::string("DROP TABLE IF EXISTS ") + shadow;
        if (const int rc = sqlite::execute(db, sql.c_str()); rc != SQLITE_OK) {
            return rc;
        }
    }
    if (const int rc = sqlite::execute(db, "DROP TABLE IF EXISTS find_pending"); rc != SQLITE_OK) {
        return rc;
    }
    // The schema must come before the fill. The fill only reads records, so the new triggers note
    // nothing and find_pending starts empty.
    const std::string sql = findSchemaSql(fieldCount) + findFillSql(fieldCount);
    return sqlite::execute(db, sql.c_str());
}

// Counts the columns of records in the schema, for callers that have only the connection. count(*)
// always yields a row, so anything but SQLITE_ROW is a failure.
int recordFieldCount(sqlite3* db, int& count) {
    sqlite::Statement columns;
    int rc = columns.prepare(db, "SELECT count(*) FROM pragma_table_info('records')");
    if (rc == SQLITE_OK && (rc = columns.step()) == SQLITE_ROW) {
        count = static_cast<int>(columns.columnInt64(0));
        rc = SQLITE_OK;
    }
    return rc;
}

}  // namespace

// Returns quoted names parted by commas, ready to stand inside IN ( ).
std::string findObjectNameList() {
    std::string names;
    for (const char* name : findObjectNames) {
        names += (names.empty() ? "" : ", ") + literal(name);
    }
    return names;
}

int remakeFindIndex(sqlite3* db) {
    std::vector<LookupObject> found;
    int fieldCount = 0;
    int rc = listFindObjects(db, found);
    if (rc == SQLITE_OK) {
        rc = recordFieldCount(db, fieldCount);
    }
    return rc == SQLITE_OK ? remakeIndex(db, found, fieldCount) : rc;
}

// These texts are compared with sqlite_schema letter by letter, so a change of even one space
// makes existing files rebuild their index at the next open. With content='' FTS5 keeps no copy of
// what it indexed, which is why the old values must be noted in find_pending.
std::vector<LookupObject> findSchemaObjects(int fieldCount) {
    // The update trigger notes the old row, then the new one. With the same rowid the second note
    // is ignored; if an update moves record 5 to 9, then 5 is noted with its old values and 9 as
    // not yet indexed.
    return {
        {"table", findIndexTable,
         "CREATE VIRTUAL TABLE find_index USING fts5(terms, content='', detail=none,"
         " columnsize=0, tokenize='ascii')"},
        {"table", "find_pending",
         "CREATE TABLE find_pending (record INTEGER PRIMARY KEY, indexed INTEGER NOT NULL,"
         " f1, f2, f3, f4, f5, f6, f7)"},
        {"trigger", "records_find_added",
         "CREATE TRIGGER records_find_added AFTER INSERT ON records BEGIN" + pendingNew("new.") +
             " END"},
        {"trigger", "records_find_removed",
         "CREATE TRIGGER records_find_removed AFTER DELETE ON records BEGIN" +
             pendingOld(fieldCount) + " END"},
        {"trigger", "records_find_changed",
         "CREATE TRIGGER records_find_changed AFTER UPDATE ON records BEGIN" +
             pendingOld(fieldCount) + pendingNew("new.") + " END"},
    };
}

std::string findSchemaSql(int fieldCount) {
    std::string sql;
    for (const LookupObject& object : findSchemaObjects(fieldCount)) {
        sql += object.sql + ";";
    }
    // Sixteen segments of a level are merged at once rather than four: a large import writes
    // each key fewer times, and a query reads a few more segments, which costs it little.
    return sql + "INSERT INTO find_index (find_index, rank) VALUES ('automerge', 16);";
}

std::string findFillSql(int fieldCount) {
    return "INSERT INTO find_index (rowid, terms) SELECT rowid, " + keysCall("", fieldCount) +
           " FROM records ORDER BY rowid;";
}

namespace {

// pending is false after a failure as well, so look at the returned code first.
int anyPending(sqlite3* db, bool& pending) {
    sqlite::Statement any;
    int rc = any.prepare(db, "SELECT 1 FROM find_pending LIMIT 1");
    if (rc == SQLITE_OK) {
        rc = any.step();
    }
    pending = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

// A changed record loses its old keys and gets its present ones. A removed one only loses them, as
// the join finds no row; a new one only gains them; one added and removed between two updates
// touches nothing. The delete must be given exactly the keys that were indexed, or the index no
// longer matches its records.
int updateFindIndex(sqlite3* db) {
    bool pending = false;
    int rc = anyPending(db, pending);
    // With nothing noted the index is not written at all, so calling this before each commit costs
    // one small query.
    if (rc != SQLITE_OK || !pending) {
        return rc;
    }
    int fieldCount = 0;
    if ((rc = recordFieldCount(db, fieldCount)) != SQLITE_OK) {
        return rc;
    }
    // The keys the index was given, then those of the records as they are now.
    const std::string sql =
        "INSERT INTO find_index (find_index, rowid, terms) SELECT 'delete', record, " +
        keysCall("", 7) + " FROM find_pending WHERE indexed = 1 ORDER BY record;" +
        "INSERT INTO find_index (rowid, terms) SELECT records.rowid, " +
        keysCall("records.", fieldCount) +
        " FROM find_pending JOIN records ON records.rowid = find_pending.record"
        " ORDER BY records.rowid;"
        "DELETE FROM find_pending;";
    // These are several statements in one call. If one fails, the earlier ones have already run,
    // so the caller has to roll its transaction back.
    return sqlite::execute(db, sql.c_str());
}

namespace {

// Takes the text from the list that the open compares with, so the trigger made again after an
// import still matches word for word.
std::string addedTriggerSql(int fieldCount) {
    for (const LookupObject& object : findSchemaObjects(fieldCount)) {
        if (object.name == "records_find_added") {
            return object.sql;
        }
    }
    return {};
}

}  // namespace

// Older notes are applied first because endFindAppend discards those past after. If record 10 was
// removed and 9 is now the last, the note of 10 would be lost and its keys would stay in the
// index.
int beginFindAppend(sqlite3* db) {
    const int rc = updateFindIndex(db);
    return rc == SQLITE_OK ? sqlite::execute(db, "DROP TRIGGER records_find_added") : rc;
}

// after is the largest rowid from before the import and is itself not refilled. With after at 100,
// a change to record 50 goes through its note, while rows 101 and up are indexed once from their
// final values.
int endFindAppend(sqlite3* db, std::int64_t after) {
    int fieldCount = 0;
    if (const int rc = recordFieldCount(db, fieldCount); rc != SQLITE_OK) {
        return rc;
    }
    // A row past after that the import changed or removed again was never indexed: what
    // find_pending says of it does not hold, and the rows as they stand are indexed below.
    const std::string sql = "DELETE FROM find_pending WHERE record > " + std::to_string(after);
    if (const int rc = sqlite::execute(db, sql.c_str()); rc != SQLITE_OK) {
        return rc;
    }
    // Only notes of rows up to after are left now. Were a later row still noted, this call would
    // index it and the fill below would do so a second time.
    if (const int rc = updateFindIndex(db); rc != SQLITE_OK) {
        return rc;
    }
    // The trigger comes back in the same call as the fill; without it, rows added later would not
    // be noted and the next open would find the schema different.
    const std::string fill = "INSERT INTO find_index (rowid, terms) SELECT rowid, " +
                             keysCall("", fieldCount) + " FROM records WHERE rowid > " +
                             std::to_string(after) + " ORDER BY rowid;" +
                             addedTriggerSql(fieldCount) + ";";
    return sqlite::execute(db, fill.c_str());
}

// Returns true when the index is usable, whether it was in step, caught up or made again. On
// false, error is set.
bool checkFindIndexAtOpen(sqlite3* db, const std::string& path, int fieldCount, std::string& notice,
                          EngineError& error) {
    std::vector<LookupObject> found;
    if (const int rc = listFindObjects(db, found); rc != SQLITE_OK) {
        error = openFailure(rc, db, path);
        return false;
    }
    const bool same = sameObjects(found, findSchemaObjects(fieldCount));
    // Objects that differ are treated like a damaged table and take the same rebuild; the probe
    // runs only on a table known to have the expected form.
    const int reads = same ? indexReads(db) : SQLITE_CORRUPT;
    // Any other code says nothing about the index itself, so the open fails and the index is left
    // as it is.
    if (reads != SQLITE_OK && reads != SQLITE_CORRUPT) {
        error = openFailure(reads, db, path);
        return false;
    }
    if (reads == SQLITE_OK) {
        // Records another tool changed are indexed now; a file in step is not written.
        bool pending = false;
        if (const int rc = anyPending(db, pending); rc != SQLITE_OK || !pending) {
            if (rc != SQLITE_OK) {
                error = openFailure(rc, db, path);
            }
            // Reached with nothing pending or with a failed query; only the first counts as
            // success.
            return rc == SQLITE_OK;
        }
        sqlite::Transaction transaction(db);
        if (transaction.begin() != SQLITE_OK || updateFindIndex(db) != SQLITE_OK ||
            transaction.commit() != SQLITE_OK) {
            error = sqlite::errorOf(
                "联系人文件" + inQuotes(path) + "的查找索引无法跟上记录的修改。", db);
            return false;
        }
        return true;
    }
    sqlite::Transaction transaction(db);
    if (transaction.begin() != SQLITE_OK || remakeIndex(db, found, fieldCount) != SQLITE_OK ||
        transaction.commit() != SQLITE_OK) {
        error =
            sqlite::errorOf("联系人文件" + inQuotes(path) + "的查找索引不对，无法重新建立。", db);
        return false;
    }
    // found was listed before the rebuild and still describes the old objects. A missing index
    // leaves it without the first form's table, so that case is told in notice.
    if (!ofFirstForm(found)) {
        notice = "联系人文件里的查找索引不对，已经重新建立。";
    }
    return true;
}

// Compares two sets of key and rowid pairs, one worked out from the records and one read from the
// index. The returned code tells only whether the check could run; agrees stays false until the
// end.
int findIndexAgrees(sqlite3* db, bool& agrees) {
    agrees = false;
    std::set<std::pair<std::string, std::int64_t>> wanted;
    int fieldCount = 0;
    int rc = recordFieldCount(db, fieldCount);
    // The rowid is column 0, so field k is read from column k + 1.
    std::string columns = "rowid";
    for (int number = 1; number <= 7; ++number) {
        columns += number <= fieldCount ? ", f" + std::to_string(number) : ", NULL";
    }
    sqlite::Statement records;
    if (rc == SQLITE_OK) {
        rc = records.prepare(db, "SELECT " + columns + " FROM records");
    }
    while (rc == SQLITE_OK && (rc = records.step()) == SQLITE_ROW) {
        std::array<std::string, 7> texts;
        FindFields fields;
        for (int k = 0; k < 7; ++k) {
            if (records.columnType(k + 1) == SQLITE_TEXT) {
                texts[static_cast<std::size_t>(k)] = records.columnText(k + 1);
            }
            fields[static_cast<std::size_t>(k)] = texts[static_cast<std::size_t>(k)];
        }
        const std::string keys = findKeysOf(fields);
        // Splits the keys at spaces. For "ab c" the first round takes "ab" and sets at to 3; the
        // second finds no space, takes "c" up to the size of 4, and at becomes 5, which ends the
        // loop.
        for (std::size_t at = 0; at < keys.size();) {
            const std::size_t end = std::min(keys.find(' ', at), keys.size());
            wanted.emplace(keys.substr(at, end - at), records.columnInt64(0));
            at = end + 1;
        }
        rc = SQLITE_OK;
    }
    // Only SQLITE_DONE means that all records were read; a failure in any step above also leaves
    // here.
    if (rc != SQLITE_DONE) {
        return rc;
    }
    // The instance form lists each term with its rowid. The table lives in temp, so the check adds
    // nothing to the contacts file.
    rc = sqlite::execute(db,
                         "CREATE VIRTUAL TABLE IF NOT EXISTS temp.find_index_terms"
                         " USING fts5vocab(main, find_index, instance)");
    // A set, so a key listed more than once for a record counts once, as it does in wanted.
    std::set<std::pair<std::string, std::int64_t>> held;
    sqlite::Statement terms;
    if (rc == SQLITE_OK) {
        rc = terms.prepare(db, "SELECT term, doc FROM temp.find_index_terms");
    }
    while (rc == SQLITE_OK && (rc = terms.step()) == SQLITE_ROW) {
        held.emplace(terms.columnText(0), terms.columnInt64(1));
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        return rc;
    }
    sqlite::Statement pending;
    if ((rc = pending.prepare(db, "SELECT 1 FROM find_pending LIMIT 1")) != SQLITE_OK) {
        return rc;
    }
    rc = pending.step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        return rc;
    }
    // A note still waiting means the index is behind, so the answer is no even if the two sets
    // happen to be equal.
    agrees = rc == SQLITE_DONE && held == wanted;
    return SQLITE_OK;
}

}  // namespace contacts
