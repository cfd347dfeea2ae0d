// openFile's work: after the checks, take the file's lock for the whole run, bring a version 1
// file up to date, and count the records without reading them.
#include <sqlite3.h>

#include <iterator>

#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/sqlite_statement.h"
#include "contacts/sqlite_transaction.h"

namespace contacts {

namespace {

// Takes the write lock now and, in exclusive locking mode, keeps it until the file is closed.
bool takeLock(sqlite3* db, const std::string& path, std::string& error) {
    int rc = sqlite::execute(db, "BEGIN EXCLUSIVE");
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(db, "COMMIT");
    }
    if (rc != SQLITE_OK) {
        error = openFailureText(rc, db, path);
        return false;
    }
    return true;
}

// Version 1 to 2 in one durable transaction: either the file is wholly upgraded or it is as it
// was. Building the name index reads every record once.
bool upgradeFromVersionOne(sqlite3* db, const std::string& path, std::string& error) {
    sqlite::Transaction transaction(db);
    const std::string sql = lookupSchemaSql() + lookupFillSql() + "DROP INDEX IF EXISTS " +
                            versionOneOrderIndex +
                            ";PRAGMA user_version = " + std::to_string(recordFileVersion) + ";";
    if (transaction.begin() != SQLITE_OK || sqlite::execute(db, sql.c_str()) != SQLITE_OK ||
        transaction.commit() != SQLITE_OK) {
        error = sqlite::errorText("联系人文件" + inQuotes(path) + "无法升级到新的格式。", db);
        return false;
    }
    return true;
}

// Only that the lookup tables and their triggers are there: a recount would read every record.
bool checkLookupSchema(sqlite3* db, const std::string& path, std::string& error) {
    sqlite::Statement select;
    int rc = select.prepare(db, "SELECT count(*) FROM sqlite_schema WHERE name = ?");
    for (const char* name : lookupSchemaNames) {
        select.reset();
        if (rc == SQLITE_OK && (rc = select.bindText(1, name)) == SQLITE_OK &&
            (rc = select.step()) == SQLITE_ROW) {
            rc = SQLITE_OK;
            if (select.columnInt64(0) != 1) {
                error = "联系人文件" + inQuotes(path) + "的索引不完整，无法打开。";
                return false;
            }
        }
    }
    if (rc != SQLITE_OK) {
        error = openFailureText(rc, db, path);
        return false;
    }
    return true;
}

}  // namespace

bool openRecordFile(const std::string& path, OpenedRecordFile& opened, std::string& error) {
    if (!checkPath(path, error)) {
        return false;
    }
    sqlite3* raw = nullptr;
    // No SQLITE_OPEN_CREATE: opening never makes a file. The engine is used from one thread
    // only, so the connection needs no mutex around every call.
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite::Database db(raw);
    if (rc != SQLITE_OK) {
        error = openFailureText(rc, db.get(), path);
        return false;
    }
    sqlite3_extended_result_codes(db.get(), 1);
    if (sqlite3_db_readonly(db.get(), "main") != 0) {
        error = "没有写入联系人文件" + inQuotes(path) + "的权限。";
        return false;
    }
    if (!checkHeader(db.get(), path, error)) {
        return false;
    }
    // Settings only; none of them touches the file.
    sqlite3_busy_timeout(db.get(), 0);
    if (sqlite::execute(db.get(), "PRAGMA locking_mode = EXCLUSIVE") != SQLITE_OK ||
        sqlite::execute(db.get(), "PRAGMA synchronous = FULL") != SQLITE_OK) {
        error = openFailureText(sqlite3_errcode(db.get()), db.get(), path);
        return false;
    }
    std::int64_t version = 0;
    std::vector<FieldInfo> fields;
    if (!checkMarks(db.get(), path, version, error) || !checkComplete(db.get(), path, error) ||
        !loadFields(db.get(), path, fields, error) ||
        !checkRecordTable(db.get(), path, static_cast<int>(fields.size()), error) ||
        !takeLock(db.get(), path, error)) {
        return false;
    }
    if (version == 1 && !upgradeFromVersionOne(db.get(), path, error)) {
        return false;
    }
    // Ours, and held: what an ended creation left beside it can go.
    removeStaleTemporaryFiles(path);
    if (!checkLookupSchema(db.get(), path, error)) {
        return false;
    }
    std::int64_t count = 0;
    int countRc = SQLITE_OK;
    // The largest level's counts: a handful of rows however large the file.
    const std::string countSql =
        "SELECT coalesce(sum(count), 0) FROM record_counts WHERE shift = " +
        std::to_string(std::end(countShifts)[-1]);
    if (!pragmaInt(db.get(), countSql.c_str(), count, countRc)) {
        error = openFailureText(countRc, db.get(), path);
        return false;
    }
    opened.db = std::move(db);
    opened.fields = std::move(fields);
    opened.recordCount = count;
    return true;
}

}  // namespace contacts
