// openFile's work: after the checks, take the file's lock for the whole run, bring a file of an
// earlier version up to date, and count the records without reading them.
#include <sqlite3.h>

#include "contacts/journal_backup.h"
#include "contacts/record_backup.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/record_file_privacy.h"
#include "contacts/record_file_repair.h"
#include "contacts/record_find_index.h"
#include "contacts/record_keys.h"
#include "contacts/sqlite_statement.h"
#include "contacts/sqlite_transaction.h"

namespace contacts {

namespace {

// Takes the write lock now and, in exclusive locking mode, keeps it until the file is closed.
bool takeLock(sqlite3* db, const std::string& path, EngineError& error) {
    int rc = sqlite::execute(db, "BEGIN EXCLUSIVE");
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(db, "COMMIT");
    }
    if (rc != SQLITE_OK) {
        error = openFailure(rc, db, path);
        return false;
    }
    return true;
}

// What brings a file of this version to the current one: version 2's name index and counts
// (building the index reads every record once) in place of version 1's narrow index, then
// version 3's cards table and its trigger, then version 4's sync tables and theirs, then version
// 5's keys, made from every record once, then version 6's find index, filled in one pass.
std::string upgradeSql(std::int64_t version, int fieldCount) {
    std::string sql;
    if (version < 2) {
        sql += lookupSchemaSql() + lookupFillSql() + "DROP INDEX IF EXISTS " +
               versionOneOrderIndex + ";";
    }
    if (version < 3) {
        sql += cardSchemaSql();
    }
    if (version < 4) {
        sql += syncSchemaSql();
    }
    if (version < 5) {
        sql += recordKeysSchemaSql() + recordKeysMendSql(fieldCount, defaultPhoneRegion);
    }
    if (version < 6) {
        sql += findSchemaSql(fieldCount) + findFillSql(fieldCount);
    }
    return sql + "PRAGMA user_version = " + std::to_string(recordFileVersion) + ";";
}

// In one durable transaction: either the file is wholly upgraded or it is as it was. A commit
// that reports an I/O error may have reached the file all the same: the version the file now
// carries tells, read on this connection, which still holds the lock.
bool upgradeFile(sqlite3* db, const std::string& path, std::int64_t version, int fieldCount,
                 std::string& warning, EngineError& error) {
    const std::string leadIn = "联系人文件" + inQuotes(path) + "无法升级到新的格式。";
    EngineError failure;
    {
        sqlite::Transaction transaction(db);
        const std::string sql = upgradeSql(version, fieldCount);
        if (transaction.begin() != SQLITE_OK || sqlite::execute(db, sql.c_str()) != SQLITE_OK) {
            error = sqlite::errorOf(leadIn, db);
            return false;
        }
        if (transaction.commit() == SQLITE_OK) {
            return true;
        }
        failure = sqlite::errorOf("", db);
    }
    if (sqlite3_get_autocommit(db) == 0) {
        sqlite::execute(db, "ROLLBACK");
    }
    std::int64_t now = 0;
    int rc = SQLITE_OK;
    if (pragmaInt(db, "PRAGMA user_version", now, rc) && now == recordFileVersion) {
        warning = "联系人文件已经升级到新的格式，但磁盘报告了错误：" + failure.text +
                  "请检查磁盘，并尽快备份联系人文件。";
        return true;
    }
    error = {failure.kind, leadIn + failure.text};
    return false;
}

}  // namespace

bool openRecordFile(const std::string& path, OpenedRecordFile& opened, EngineError& error,
                    bool blocks) {
    if (!checkPath(path, error)) {
        return false;
    }
    // No SQLITE_OPEN_CREATE: opening never makes a file.
    sqlite::Database db;
    if (!openMarkedFile(path, SQLITE_OPEN_READWRITE, db, error)) {
        return false;
    }
    // The first read (PRAGMA synchronous too: it loads the schema) rolls back a journal left
    // beside the file, whoever's it is: the file and the journal are copied together first, and
    // the person is told.
    std::string journalCopy;
    if (!backupBeforeRollback(db.get(), journalCopy, error)) {
        error.text = "联系人文件" + inQuotes(path) + "旁边有一次没有完成的修改的日志，撤销它之前" +
                     error.text;
        return false;
    }
    // Settings only; none of them writes to the file.
    if (sqlite::execute(db.get(), "PRAGMA locking_mode = EXCLUSIVE") != SQLITE_OK ||
        sqlite::execute(db.get(), "PRAGMA synchronous = FULL") != SQLITE_OK) {
        error = openFailure(sqlite3_errcode(db.get()), db.get(), path);
        return false;
    }
    // The keys' functions, which the upgrade and the keys' mend call on this connection only.
    if (registerKeyFunctions(db.get()) != SQLITE_OK) {
        error = openFailure(sqlite3_errcode(db.get()), db.get(), path);
        return false;
    }
    std::int64_t version = 0;
    std::vector<FieldInfo> fields;
    if (!checkContents(db.get(), path, version, fields, error) ||
        !takeLock(db.get(), path, error)) {
        return false;
    }
    // Ours, and held: one an earlier build left readable by others is closed to them before
    // anything is written, its journal and copies included.
    if (const int failed = tightenFile(path); failed != 0) {
        error = systemFailure("无法把联系人文件" + inQuotes(path) + "设为只有你能读写。", failed);
        return false;
    }
    if (const int failed = tightenFolder(backupDirectoryOf(path)); failed != 0) {
        error = systemFailure("无法把副本的文件夹设为只有你能进入。", failed);
        return false;
    }
    if (version < recordFileVersion) {
        // The upgrade cannot be undone, and older builds cannot read the result: a copy of the
        // file as it was goes first.
        std::string copy;
        if (!backupRecordFile(db.get(), "upgrade", copy, error)) {
            error.text = "联系人文件" + inQuotes(path) + "需要升级到新的格式，升级前" + error.text;
            return false;
        }
        if (!upgradeFile(db.get(), path, version, static_cast<int>(fields.size()), opened.warning,
                         error)) {
            return false;
        }
    }
    // Ours, and held: what an ended creation left beside it can go.
    removeStaleTemporaryFiles(path);
    std::string repairNotice;
    std::string findNotice;
    if (!checkRecordKeysAtOpen(db.get(), path, static_cast<int>(fields.size()), error) ||
        !checkLookupAtOpen(db.get(), path, repairNotice, error, blocks) ||
        !checkFindIndexAtOpen(db.get(), path, static_cast<int>(fields.size()), findNotice, error)) {
        return false;
    }
    if (!findNotice.empty()) {
        repairNotice = repairNotice.empty() ? findNotice : repairNotice + "\n" + findNotice;
    }
    std::int64_t count = 0;
    if (const int countRc = countedTotal(db.get(), count); countRc != SQLITE_OK) {
        error = openFailure(countRc, db.get(), path);
        return false;
    }
    opened.db = std::move(db);
    opened.fields = std::move(fields);
    opened.recordCount = count;
    opened.repairNotice =
        journalCopy.empty()
            ? std::move(repairNotice)
            : journalUndoneNotice(journalCopy) + (repairNotice.empty() ? "" : "\n" + repairNotice);
    return true;
}

}  // namespace contacts
