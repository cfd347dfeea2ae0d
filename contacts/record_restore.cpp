// Reading the copies back: counted, compared with the open file, and restored through the
// connection that holds it, in one transaction.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "contacts/failure_text.h"
#include "contacts/journal_backup.h"
#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/sqlite_statement.h"

namespace contacts {

namespace {

// A copy of ours, checked as the engine checks a file at open, and whole; read-only, inside one
// read transaction held until the connection closes.
bool openCopy(const std::string& path, sqlite::Database& db, std::vector<FieldInfo>& fields,
              EngineError& error) {
    if (!openSnapshot(path, db, fields, error)) {
        return false;
    }
    sqlite::Statement check;
    int checkRc = check.prepare(db.get(), "PRAGMA quick_check(1)");
    if (checkRc == SQLITE_OK) {
        checkRc = check.step();
    }
    if (checkRc != SQLITE_ROW) {
        error = openFailure(checkRc, db.get(), path);
        return false;
    }
    if (check.columnText(0) != "ok") {
        error = {ErrorKind::damaged, "副本" + inQuotes(path) + "已损坏，不能用来恢复。"};
        return false;
    }
    return true;
}

bool sameRow(const sqlite::Statement& a, const sqlite::Statement& b, int columns) {
    for (int column = 1; column <= columns; ++column) {
        if (a.columnType(column) != b.columnType(column) ||
            a.columnTextView(column) != b.columnTextView(column)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::int64_t backupRecordCount(const std::string& copyPath) {
    sqlite::Database db;
    std::vector<FieldInfo> fields;
    EngineError error;
    std::int64_t count = -1;
    int rc = SQLITE_OK;
    if (!openCopy(copyPath, db, fields, error) ||
        !pragmaInt(db.get(), "SELECT count(*) FROM records", count, rc)) {
        return -1;
    }
    return count;
}

namespace {

// A copy to compare with or restore, beside the engine's open file; false with the engine's
// error set.
bool openCopyBeside(RecordEngine::Impl& impl, const std::string& copyPath, sqlite::Database& copyDb,
                    std::vector<FieldInfo>& copyFields) {
    if (!impl.file) {
        impl.error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    if (impl.refuseDuringImport()) {
        return false;
    }
    return openCopy(copyPath, copyDb, copyFields, impl.error);
}

}  // namespace

namespace {

// Both files' records in file order, side by side: a rowid on one side only is a record added
// or removed. False with the engine's error set when either could not be read.
bool compareRecords(RecordEngine::Impl& impl, sqlite3* copyDb, int copyFieldCount,
                    const std::string& copyPath, RecordEngine::Discarded& discarded) {
    discarded = {};
    const int ours = impl.file->fieldCount();
    const int theirs = copyFieldCount;
    sqlite::Statement now;
    sqlite::Statement then;
    const int rcNow = now.prepare(impl.file->db.get(), "SELECT rowid, " + recordColumnList(ours) +
                                                           " FROM records ORDER BY rowid");
    const int rcThen = then.prepare(
        copyDb, "SELECT rowid, " + recordColumnList(theirs) + " FROM records ORDER BY rowid");
    if (rcNow != SQLITE_OK || rcThen != SQLITE_OK) {
        impl.error = rcNow != SQLITE_OK
                         ? sqlite::errorOf("无法读取联系人文件。", impl.file->db.get())
                         : openFailure(rcThen, copyDb, copyPath);
        return false;
    }
    int stepNow = now.step();
    int stepThen = then.step();
    while (stepNow == SQLITE_ROW || stepThen == SQLITE_ROW) {
        const std::int64_t rowNow = stepNow == SQLITE_ROW ? now.columnInt64(0) : INT64_MAX;
        const std::int64_t rowThen = stepThen == SQLITE_ROW ? then.columnInt64(0) : INT64_MAX;
        if (rowNow < rowThen) {
            ++discarded.added;
            stepNow = now.step();
        } else if (rowThen < rowNow) {
            ++discarded.removed;
            stepThen = then.step();
        } else {
            if (ours != theirs || !sameRow(now, then, ours)) {
                ++discarded.changed;
            }
            stepNow = now.step();
            stepThen = then.step();
        }
    }
    if (stepNow != SQLITE_DONE) {
        impl.error = sqlite::errorOf("无法读取联系人文件。", impl.file->db.get());
        return false;
    }
    if (stepThen != SQLITE_DONE) {
        impl.error = openFailure(stepThen, copyDb, copyPath);
        return false;
    }
    return true;
}

constexpr const char* unchangedText = "联系人文件没有改变。";

// A restore whose writing failed: the file asked what it holds, as every change is. A journal
// still hot guards the old content, which the next read brings back; else the file holds the
// copy's records or its own. Restored, or not known, the file is closed: its statements and
// counts may be those of the content replaced.
bool settleFailedRestore(RecordEngine::Impl& impl, sqlite3* copyDb, int copyFieldCount,
                         const std::string& copyPath, const std::string& leadIn) {
    const SqliteFailure failure = impl.lastFailure();
    sqlite3* db = impl.file->db.get();
    if (sqlite3_get_autocommit(db) == 0) {
        sqlite::execute(db, "ROLLBACK");
    }
    if (hasHotJournal(db)) {
        // Rolled back now, through the lock this connection holds, if the disk lets it.
        sqlite::execute(db, "SELECT count(*) FROM sqlite_schema");
    } else {
        RecordEngine::Discarded left;
        if (!compareRecords(impl, copyDb, copyFieldCount, copyPath, left)) {
            impl.error = sqliteFailure("不能确定副本" + inQuotes(copyPath) + "是否已经恢复：",
                                       failure.code, failure.systemError, failure.message.c_str());
            impl.error.text += "请检查磁盘，再打开联系人文件看一看。";
            impl.file.reset();
            return false;
        }
        if (left.added + left.changed + left.removed == 0) {
            impl.warning = sqliteFailureText("联系人文件已经恢复，但磁盘报告了错误：", failure.code,
                                             failure.systemError, failure.message.c_str()) +
                           "请检查磁盘，并尽快备份联系人文件。";
            impl.file.reset();
            return true;
        }
    }
    impl.error = sqliteFailure(leadIn, failure.code, failure.systemError, failure.message.c_str());
    impl.error.text += unchangedText;
    return false;
}

}  // namespace

bool RecordEngine::changesSinceCopy(const std::string& copyPath, Discarded& discarded) {
    discarded = {};
    sqlite::Database copyDb;
    std::vector<FieldInfo> copyFields;
    if (!openCopyBeside(*impl_, copyPath, copyDb, copyFields)) {
        return false;
    }
    return compareRecords(*impl_, copyDb.get(), static_cast<int>(copyFields.size()), copyPath,
                          discarded);
}

bool RecordEngine::restoreFromCopy(const std::string& copyPath, std::string& madePath,
                                   const std::string& keep) {
    madePath.clear();
    impl_->warning.clear();
    sqlite::Database copyDb;
    std::vector<FieldInfo> copyFields;
    if (!openCopyBeside(*impl_, copyPath, copyDb, copyFields)) {
        impl_->error.text += unchangedText;
        return false;
    }
    sqlite3* db = impl_->file->db.get();
    if (!backupRecordFile(db, "restore", madePath, impl_->error, keep.empty() ? copyPath : keep)) {
        impl_->error.text = "恢复前" + impl_->error.text + unchangedText;
        return false;
    }
    // The copy's pages replace the file's in one write transaction through the file's own
    // journal: an end at any moment leaves the file as it was or wholly restored.
    const std::string leadIn = "无法恢复副本" + inQuotes(copyPath) + "。";
    sqlite3_backup* backup = sqlite3_backup_init(db, "main", copyDb.get(), "main");
    if (backup == nullptr) {
        impl_->error = sqlite::errorOf(leadIn, db);
        impl_->error.text += unchangedText;
        return false;
    }
    const int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        return settleFailedRestore(*impl_, copyDb.get(), static_cast<int>(copyFields.size()),
                                   copyPath, leadIn);
    }
    // The open file's statements and counts are those of the content replaced.
    closeFile();
    return true;
}

}  // namespace contacts
