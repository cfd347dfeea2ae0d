// openFile's checks: refuse anything that is not a healthy record file of ours before a single
// byte is written.
#include "contacts/record_file_checks.h"

#include <unistd.h>

#include <sys/stat.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "contacts/failure_text.h"
#include "contacts/find_keys.h"
#include "contacts/record_file.h"
#include "contacts/sqlite_statement.h"
#include "contacts/utf8_text.h"

namespace contacts {

namespace {

EngineError notOurs(const std::string& path) {
    return {ErrorKind::notOurs, "文件" + inQuotes(path) + "不是本程序的联系人文件。"};
}

EngineError damaged(std::string text) {
    return {ErrorKind::damaged, std::move(text)};
}

// The lead-in says the cause already; SQLite's own words follow for the detail.
EngineError damagedFile(const std::string& path, sqlite3* db) {
    return damaged("联系人文件" + inQuotes(path) + "已损坏，无法打开。（" + sqlite3_errmsg(db) +
                   "）");
}

EngineError noPermission(std::string text) {
    return {ErrorKind::permission, std::move(text)};
}

// The system's error number of a failed read: the connection's, or else the file's own, as
// SQLite passes a failed read of a page on as SQLITE_CORRUPT and keeps the number only there.
int readErrno(sqlite3* db) {
    if (db == nullptr) {
        return 0;
    }
    int cause = sqlite3_system_errno(db);
    if (cause == 0 &&
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &cause) != SQLITE_OK) {
        cause = 0;
    }
    return cause;
}

EngineError readFailure(const std::string& path, int cause) {
    return systemFailure("无法读出联系人文件" + inQuotes(path) + "。", cause);
}

// The file behind path: SQLite follows a symbolic link and keeps its journal beside the
// link's target, not beside the link.
std::string fileBehind(const std::string& path) {
    std::error_code failed;
    const std::filesystem::path file = std::filesystem::canonical(path, failed);
    return failed ? path : file.string();
}

// A journal beside the file that SQLite would replay on the next open that may write: one
// whose first byte is not zero.
bool hasJournal(const std::string& path) {
    std::ifstream journal(fileBehind(path) + "-journal", std::ios::binary);
    char first = 0;
    return journal.get(first) && first != 0;
}

// A read-only open cannot roll back what an interrupted change left half written.
EngineError interruptedChange(const std::string& path, sqlite3* db) {
    return {ErrorKind::unreadable,
            "联系人文件" + inQuotes(path) +
                "有一次被中断的修改，要先把它撤销才能读取：请用翎卡簿打开一次这个文件，或者对它"
                "运行一次导入。（" +
                (db != nullptr ? sqlite3_errmsg(db) : "unable to open database file") + "）"};
}

// A journal left by an interrupted change must be rolled back, and then removed, before any
// change can be saved; one the program cannot write would fail every save.
bool checkJournal(const std::string& file, EngineError& error) {
    const std::string journal = file + "-journal";
    struct stat status {};
    if (::lstat(journal.c_str(), &status) != 0) {
        return true;
    }
    if (!S_ISREG(status.st_mode) || ::access(journal.c_str(), R_OK | W_OK) != 0) {
        error =
            noPermission("联系人文件的日志文件" + inQuotes(journal) +
                         "无法写入，上次中断的修改无法恢复，也无法保存新的修改。请检查它的权限。");
        return false;
    }
    return true;
}

std::uint32_t bigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool isIntegerColumn(const sqlite::Statement& row, int column) {
    return row.columnType(column) == SQLITE_INTEGER;
}

}  // namespace

// The failure a failed SQLite call while opening tells.
EngineError openFailure(int rc, sqlite3* db, const std::string& path) {
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return {ErrorKind::inUse, std::string(fileInUseText)};
        case SQLITE_NOTADB:
            return notOurs(path);
        case SQLITE_CORRUPT:
            // A page the disk failed to read comes back as a damaged one.
            if (const int cause = readErrno(db); cause != 0) {
                return readFailure(path, cause);
            }
            return damagedFile(path, db);
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            if (rc == SQLITE_READONLY_ROLLBACK ||
                (db != nullptr && sqlite3_db_readonly(db, "main") == 1 && hasJournal(path))) {
                return interruptedChange(path, db);
            }
            return noPermission(
                sqlite::errorText("没有读写联系人文件" + inQuotes(path) + "的权限。", db));
        default: {
            // The kind by the code that failed, which may not be the connection's last.
            EngineError failure = sqlite::errorOf("无法打开联系人文件" + inQuotes(path) + "。", db);
            failure.kind = sqliteErrorKind(rc, db != nullptr ? sqlite3_system_errno(db) : 0);
            return failure;
        }
    }
}

// That a regular file with something in it is at path.
bool checkIsFile(const std::string& path, EngineError& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int cause = errno;
        error = cause == ENOENT
                    ? EngineError{ErrorKind::unreadable, "找不到联系人文件" + inQuotes(path) + "。"}
                    : systemFailure("无法打开联系人文件" + inQuotes(path) + "。", cause);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = {ErrorKind::notOurs, inQuotes(path) + "是一个文件夹，不是联系人文件。"};
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = {ErrorKind::notOurs, inQuotes(path) + "不是普通文件，不能作为联系人文件打开。"};
        return false;
    }
    if (status.st_size == 0) {
        error = {ErrorKind::notOurs,
                 "文件" + inQuotes(path) + "是空的（0 字节），不是联系人文件。"};
        return false;
    }
    return true;
}

// What the file system says about path, before SQLite is asked to touch it.
bool checkPath(const std::string& path, EngineError& error) {
    if (!checkIsFile(path, error)) {
        return false;
    }
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        error = noPermission(errno == EROFS
                                 ? "联系人文件" + inQuotes(path) + "在只读的磁盘上，无法写入。"
                                 : "没有读写联系人文件" + inQuotes(path) + "的权限。");
        return false;
    }
    const std::string file = fileBehind(path);
    const std::string directory = directoryOf(file);
    // The rollback journal lives beside the file: without it no change could be saved.
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        error =
            noPermission("联系人文件所在的文件夹" + inQuotes(directory) + "不可写，无法保存修改。");
        return false;
    }
    return checkJournal(file, error);
}

// The file's header, read through SQLite's own file handle: no lock is taken and no journal is
// replayed, so a foreign file is refused before SQLite could change it. The magic and our mark
// never change after creation, so they are reliable even while a change is half written.
bool checkHeader(sqlite3* db, const std::string& path, EngineError& error) {
    sqlite3_file* file = sqlite::mainFile(db);
    if (file == nullptr) {
        error = sqlite::errorOf("无法打开联系人文件" + inQuotes(path) + "。", db);
        return false;
    }
    std::array<unsigned char, 100> header{};
    const int rc = file->pMethods->xRead(file, header.data(), header.size(), 0);
    // A short file is told as not ours below; a read that failed is the disk's.
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
        error = sqliteFailure("无法读出联系人文件" + inQuotes(path) + "。", rc, readErrno(db),
                              sqlite3_errstr(rc));
        return false;
    }
    static constexpr char magic[] = "SQLite format 3";
    if (rc != SQLITE_OK || std::memcmp(header.data(), magic, sizeof magic) != 0 ||
        bigEndian32(header.data() + 68) != static_cast<std::uint32_t>(recordFileApplicationId)) {
        error = notOurs(path);
        return false;
    }
    return true;
}

// One integer answered by a pragma; rc carries SQLite's code on failure.
bool pragmaInt(sqlite3* db, const char* sql, std::int64_t& value, int& rc) {
    sqlite::Statement statement;
    rc = statement.prepare(db, sql);
    if (rc != SQLITE_OK) {
        return false;
    }
    rc = statement.step();
    if (rc != SQLITE_ROW) {
        return false;
    }
    value = statement.columnInt64(0);
    rc = SQLITE_OK;
    return true;
}

bool checkMarks(sqlite3* db, const std::string& path, std::int64_t& version, EngineError& error) {
    std::int64_t applicationId = 0;
    int rc = SQLITE_OK;
    if (!pragmaInt(db, "PRAGMA application_id", applicationId, rc) ||
        !pragmaInt(db, "PRAGMA user_version", version, rc)) {
        error = openFailure(rc, db, path);
        return false;
    }
    if (applicationId != recordFileApplicationId || version < 1) {
        error = notOurs(path);
        return false;
    }
    if (version > recordFileVersion) {
        error = {ErrorKind::refused, "联系人文件" + inQuotes(path) + "的格式版本是 " +
                                         std::to_string(version) + "，比本程序能读的版本 " +
                                         std::to_string(recordFileVersion) +
                                         " 新，请用新版程序打开。"};
        return false;
    }
    return true;
}

// A file shorter than its header says has lost its tail.
bool checkComplete(sqlite3* db, const std::string& path, EngineError& error) {
    std::int64_t pageCount = 0;
    std::int64_t pageSize = 0;
    int rc = SQLITE_OK;
    if (!pragmaInt(db, "PRAGMA page_count", pageCount, rc) ||
        !pragmaInt(db, "PRAGMA page_size", pageSize, rc)) {
        error = openFailure(rc, db, path);
        return false;
    }
    sqlite3_file* file = sqlite::mainFile(db);
    sqlite3_int64 fileSize = 0;
    if (file == nullptr || file->pMethods->xFileSize(file, &fileSize) != SQLITE_OK) {
        error = sqlite::errorOf("无法打开联系人文件" + inQuotes(path) + "。", db);
        return false;
    }
    if (fileSize < pageCount * pageSize) {
        error = damaged("联系人文件" + inQuotes(path) + "已损坏（文件不完整），无法打开。");
        return false;
    }
    return true;
}

bool loadFields(sqlite3* db, const std::string& path, std::vector<FieldInfo>& fields,
                EngineError& error) {
    sqlite::Statement select;
    int rc =
        select.prepare(db, "SELECT number, name, type, max_length FROM fields ORDER BY number");
    if (rc != SQLITE_OK) {
        error = (rc & 0xff) == SQLITE_ERROR ? notOurs(path) : openFailure(rc, db, path);
        return false;
    }
    while ((rc = select.step()) == SQLITE_ROW) {
        const bool wellFormed =
            isIntegerColumn(select, 0) && select.columnType(1) == SQLITE_TEXT &&
            isIntegerColumn(select, 2) && isIntegerColumn(select, 3) &&
            select.columnInt64(0) == static_cast<std::int64_t>(fields.size()) + 1 &&
            select.columnInt64(2) == fieldTypeText && select.columnInt64(3) >= 1 &&
            select.columnInt64(3) <= INT32_MAX && fields.size() < maxFieldCount &&
            countCharacters(select.columnText(1)).has_value();
        if (!wellFormed) {
            error = damaged("联系人文件" + inQuotes(path) + "的字段说明不正确，无法打开。");
            return false;
        }
        fields.push_back(FieldInfo{select.columnText(1), fieldTypeText,
                                   static_cast<std::int32_t>(select.columnInt64(3))});
    }
    if (rc != SQLITE_DONE) {
        error = openFailure(rc, db, path);
        return false;
    }
    if (fields.empty()) {
        error = damaged("联系人文件" + inQuotes(path) + "没有字段说明，无法打开。");
        return false;
    }
    return true;
}

bool checkRecordTable(sqlite3* db, const std::string& path, int fieldCount, EngineError& error) {
    sqlite::Statement probe;
    const int rc = probe.prepare(
        db, "SELECT rowid, " + recordColumnList(fieldCount) + " FROM records LIMIT 0");
    if (rc != SQLITE_OK) {
        error = (rc & 0xff) == SQLITE_ERROR
                    ? damaged("联系人文件" + inQuotes(path) + "的记录表不完整，无法打开。")
                    : openFailure(rc, db, path);
        return false;
    }
    return true;
}

bool openMarkedFile(const std::string& path, int flags, sqlite::Database& db, EngineError& error) {
    sqlite3* raw = nullptr;
    // The engine is used from one thread only, so the connection needs no mutex around each call.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    db.reset(raw);
    if (rc != SQLITE_OK) {
        error = openFailure(rc, db.get(), path);
        return false;
    }
    sqlite3_extended_result_codes(db.get(), 1);
    // Every change of the records keeps the find index through it (record_find_index.h).
    if (registerFindKeys(db.get()) != SQLITE_OK) {
        error = openFailure(sqlite3_errcode(db.get()), db.get(), path);
        return false;
    }
    if ((flags & SQLITE_OPEN_READWRITE) != 0 && sqlite3_db_readonly(db.get(), "main") != 0) {
        error = {ErrorKind::permission, "没有写入联系人文件" + inQuotes(path) + "的权限。"};
        return false;
    }
    if (!checkHeader(db.get(), path, error)) {
        return false;
    }
    sqlite3_busy_timeout(db.get(), 0);
    return true;
}

bool checkContents(sqlite3* db, const std::string& path, std::int64_t& version,
                   std::vector<FieldInfo>& fields, EngineError& error) {
    fields.clear();
    return checkMarks(db, path, version, error) && checkComplete(db, path, error) &&
           loadFields(db, path, fields, error) &&
           checkRecordTable(db, path, static_cast<int>(fields.size()), error);
}

bool openSnapshot(const std::string& path, sqlite::Database& db, std::vector<FieldInfo>& fields,
                  EngineError& error) {
    if (!checkIsFile(path, error) || !openMarkedFile(path, SQLITE_OPEN_READONLY, db, error)) {
        return false;
    }
    // BEGIN takes no lock yet; the first read takes the shared lock, which the running
    // program's exclusive lock refuses, and keeps it for one snapshot until the end.
    if (sqlite::execute(db.get(), "PRAGMA query_only = 1") != SQLITE_OK ||
        sqlite::execute(db.get(), "BEGIN") != SQLITE_OK) {
        error = openFailure(sqlite3_errcode(db.get()), db.get(), path);
        return false;
    }
    // Either version reads the same: the records table is unchanged by the upgrade.
    std::int64_t version = 0;
    return checkContents(db.get(), path, version, fields, error);
}

}  // namespace contacts
