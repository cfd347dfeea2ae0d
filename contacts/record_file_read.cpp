// The read-only open: the same checks as openRecordFile, but the file is opened read-only and
// only queried, inside one read transaction, so that nothing can reach the disk: for reading
// every record, with its card or without, and for a copy to check an import on. The same read
// serves the engine's own open file, for the running program's export.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <utility>

#include "contacts/engine_inside.h"
#include "contacts/failure_text.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/record_file_reader.h"
#include "contacts/sqlite_statement.h"

namespace contacts {

namespace {

// Every record in file order with its card, when the file's version keeps cards, from one
// statement, so from one snapshot.
bool visitRecords(sqlite3* db, const std::string& path, const std::vector<FieldInfo>& fields,
                  bool withCards, const OpenRecordVisitor& visit, EngineError& error) {
    const int count = static_cast<int>(fields.size());
    sqlite::Statement select;
    int rc = select.prepare(db, "SELECT " + recordColumnList(count) +
                                    (withCards ? ", cards.vcard, cards.derived FROM records LEFT"
                                                 " JOIN cards ON cards.record = records.rowid"
                                               : " FROM records") +
                                    " ORDER BY records.rowid");
    std::vector<std::string_view> texts(fields.size());
    std::int64_t number = 0;
    while (rc == SQLITE_OK && (rc = select.step()) == SQLITE_ROW) {
        ++number;
        for (int column = 0; column < count; ++column) {
            if (select.columnType(column) != SQLITE_TEXT &&
                select.columnType(column) != SQLITE_NULL) {
                error = {ErrorKind::damaged, "联系人文件" + inQuotes(path) + "的第 " +
                                                 std::to_string(number) + " 条记录的" +
                                                 inQuotes(fields[column].name) + "不是文字。"};
                return false;
            }
            texts[column] = select.columnTextView(column);
        }
        StoredCardView card;
        if (withCards) {
            card = {select.columnTextView(count), select.columnTextView(count + 1)};
        }
        if (!visit(texts, card)) {
            return true;
        }
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        error = openFailure(rc, db, path);
        return false;
    }
    return true;
}

bool readWithCards(const std::string& path, std::vector<FieldInfo>& fields,
                   const CardVisitor& visit, EngineError& error) {
    sqlite::Database db;
    std::int64_t version = 0;
    int rc = SQLITE_OK;
    if (!openSnapshot(path, db, fields, error)) {
        return false;
    }
    if (!pragmaInt(db.get(), "PRAGMA user_version", version, rc)) {
        error = openFailure(rc, db.get(), path);
        return false;
    }
    return visitRecords(
        db.get(), path, fields, version >= 3,
        [&visit](std::span<const std::string_view> texts, const StoredCardView& card) {
            visit(texts, card);
            return true;
        },
        error);
}

// Page by page into the new file at copyPath, from the snapshot db reads. No journal: a copy
// that failed is removed.
bool copySnapshot(sqlite3* source, const std::string& copyPath, EngineError& error) {
    const std::string leadIn = "无法复制联系人文件。";
    const int fd = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = systemFailure(leadIn, errno);
        return false;
    }
    ::close(fd);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(copyPath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    sqlite::Database copy(raw);
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(copy.get(), "PRAGMA journal_mode = OFF");
    }
    sqlite3_backup* backup =
        rc == SQLITE_OK ? sqlite3_backup_init(copy.get(), "main", source, "main") : nullptr;
    if (backup != nullptr) {
        rc = sqlite3_backup_step(backup, -1);
        const int finished = sqlite3_backup_finish(backup);
        rc = rc == SQLITE_DONE ? finished : rc;
    }
    if (backup == nullptr || rc != SQLITE_OK) {
        // The source's failure, when it was the source that failed, is on its connection.
        error =
            sqlite::errorOf(leadIn, sqlite3_errcode(copy.get()) != SQLITE_OK ? copy.get() : source);
        copy.reset();
        ::unlink(copyPath.c_str());
        return false;
    }
    if (sqlite3_close(copy.release()) != SQLITE_OK) {
        error = systemFailure(leadIn, EIO);
        ::unlink(copyPath.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, EngineError& error) {
    return readWithCards(
        path, fields,
        [&visit](std::span<const std::string_view> texts, const StoredCardView&) { visit(texts); },
        error);
}

bool readRecordFileWithCards(const std::string& path, std::vector<FieldInfo>& fields,
                             const CardVisitor& visit, EngineError& error) {
    return readWithCards(path, fields, visit, error);
}

bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, std::string& error) {
    EngineError failure;
    if (!readRecordFile(path, fields, visit, failure)) {
        error = std::move(failure.text);
        return false;
    }
    return true;
}

bool readOpenRecords(RecordEngine& engine, std::vector<FieldInfo>& fields,
                     const OpenRecordVisitor& visit, EngineError& error) {
    RecordEngine::Impl& impl = EngineInside::of(engine);
    if (!impl.file) {
        error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    // The open import's rows are not the file's yet, and nothing may come between its records.
    if (impl.file->import) {
        error = {ErrorKind::refused, "正在导入记录，要等导入结束才能进行这项操作。"};
        return false;
    }
    sqlite3* db = impl.file->db.get();
    const char* name = sqlite3_db_filename(db, "main");
    fields = impl.file->fields;
    // An open file has been upgraded: it always keeps cards.
    return visitRecords(db, name != nullptr ? name : "", fields, true, visit, error);
}

bool copyRecordFileForCheck(const std::string& path, const std::string& copyPath,
                            EngineError& error) {
    sqlite::Database db;
    std::vector<FieldInfo> fields;
    return openSnapshot(path, db, fields, error) && copySnapshot(db.get(), copyPath, error);
}

}  // namespace contacts
