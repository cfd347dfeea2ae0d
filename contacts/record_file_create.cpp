// createFile's work: build the empty file under a temporary name beside the target, make it
// durable, then link it into place so that an end at any moment leaves no file or a whole one.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "contacts/failure_text.h"
#include "contacts/record_file.h"
#include "contacts/record_file_system_calls.h"
#include "contacts/sqlite_statement.h"
#include "contacts/sqlite_transaction.h"
#include "contacts/utf8_text.h"

namespace contacts {

namespace {

std::string systemError(const std::string& leadIn, int error) {
    return systemFailureText(leadIn, error);
}

std::string existsText(const std::string& path) {
    return "文件" + inQuotes(path) + "已经存在，不会被覆盖。";
}

const std::string notDurableText = "无法把新的联系人文件写到磁盘上。";

CreationSystemCalls& calls() {
    return creationSystemCalls();
}

bool checkFields(std::span<const FieldInfo> fields, std::string& error) {
    if (fields.empty() || fields.size() > maxFieldCount) {
        error = "字段数目必须在 1 到 " + std::to_string(maxFieldCount) + " 之间。";
        return false;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const FieldInfo& field = fields[k];
        if (!countCharacters(field.name)) {
            error = "第 " + std::to_string(k + 1) + " 个字段的名字不是有效的 UTF-8 文字。";
            return false;
        }
        if (field.type != fieldTypeText) {
            error = "字段" + inQuotes(field.name) + "的类型 " + std::to_string(field.type) +
                    " 不受支持，只能是文字（" + std::to_string(fieldTypeText) + "）。";
            return false;
        }
        if (field.maxLength < 1) {
            error = "字段" + inQuotes(field.name) + "的最大长度必须大于 0。";
            return false;
        }
    }
    return true;
}

std::string schemaSql(int fieldCount) {
    return "PRAGMA application_id = " + std::to_string(recordFileApplicationId) +
           ";"
           "PRAGMA user_version = " +
           std::to_string(recordFileVersion) +
           ";"
           "CREATE TABLE fields (number INTEGER PRIMARY KEY, name TEXT NOT NULL,"
           " type INTEGER NOT NULL, max_length INTEGER NOT NULL);"
           // Columns carry no declared type, so a value is kept exactly as it was stored.
           "CREATE TABLE records (" +
           recordColumnList(fieldCount) + ");" + lookupSchemaSql();
}

bool writeSchema(sqlite3* db, std::span<const FieldInfo> fields, std::string& error) {
    const std::string leadIn = "无法写入新的联系人文件。";
    if (sqlite::execute(db, "PRAGMA synchronous = FULL") != SQLITE_OK) {
        error = sqlite::errorText(leadIn, db);
        return false;
    }
    sqlite::Transaction transaction(db);
    if (transaction.begin() != SQLITE_OK ||
        sqlite::execute(db, schemaSql(static_cast<int>(fields.size())).c_str()) != SQLITE_OK) {
        error = sqlite::errorText(leadIn, db);
        return false;
    }
    sqlite::Statement insert;
    if (insert.prepare(db,
                       "INSERT INTO fields (number, name, type, max_length) "
                       "VALUES (?, ?, ?, ?)") != SQLITE_OK) {
        error = sqlite::errorText(leadIn, db);
        return false;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        insert.reset();
        if (insert.bindInt64(1, static_cast<std::int64_t>(k + 1)) != SQLITE_OK ||
            insert.bindText(2, fields[k].name) != SQLITE_OK ||
            insert.bindInt64(3, fields[k].type) != SQLITE_OK ||
            insert.bindInt64(4, fields[k].maxLength) != SQLITE_OK || insert.step() != SQLITE_DONE) {
            error = sqlite::errorText(leadIn, db);
            return false;
        }
    }
    if (transaction.commit() != SQLITE_OK) {
        error = sqlite::errorText(leadIn, db);
        return false;
    }
    return true;
}

// Fills the reserved empty file at tempPath (held open by fd) and syncs it to disk.
bool buildEmptyFile(const std::string& tempPath, int fd, std::span<const FieldInfo> fields,
                    std::string& error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(tempPath.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sqlite::Database db(raw);
    if (rc != SQLITE_OK) {
        error = sqlite::errorText("无法写入新的联系人文件。", db.get());
        return false;
    }
    if (!writeSchema(db.get(), fields, error)) {
        return false;
    }
    db.reset();
    if (calls().fsync(fd) != 0) {
        error = systemError(notDurableText, errno);
        return false;
    }
    return true;
}

std::string temporaryPrefix(const std::string& path) {
    return std::filesystem::path(path).filename().string() + ".new-";
}

std::string temporaryPath(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<name>.new-<pid>-<count>", the names temporaryPath gives, and nothing else.
bool isTemporaryName(std::string_view name, const std::string& prefix) {
    if (!name.starts_with(prefix)) {
        return false;
    }
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    return dash != std::string_view::npos && allDigits(name.substr(0, dash)) &&
           allDigits(name.substr(dash + 1));
}

bool sameFile(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A new temporary file, locked for as long as it is open, so that no other creation takes it
// for a stale one. Answers its descriptor, or -1 with errno.
int reserveTemporaryFile(std::string& tempPath, const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        tempPath = temporaryPath(path);
        const int fd = calls().open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            return -1;
        }
        if (calls().flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, tempPath)) {
            return fd;
        }
        // Taken for stale between its creation and the lock: start again under a new name.
        calls().close(fd);
    }
    errno = EBUSY;
    return -1;
}

// Puts the finished file at path unless something is already there.
int linkIntoPlace(const std::string& tempPath, const std::string& path) {
    if (calls().link(tempPath.c_str(), path.c_str()) == 0) {
        return 0;
    }
    const int linkError = errno;
    if (linkError != EPERM && linkError != EOPNOTSUPP) {
        return linkError;
    }
    // A file system without hard links: renaming without replacing is just as atomic.
    if (calls().renameNoReplace(tempPath.c_str(), path.c_str()) == 0) {
        return 0;
    }
    return errno;
}

// The directory's own sync makes the new name durable. Answers 0 or the error.
int syncDirectory(const std::string& directory) {
    const int fd = calls().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    const int result = calls().fsync(fd) == 0 ? 0 : errno;
    calls().close(fd);
    return result;
}

int systemOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int systemRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

}  // namespace

// A temporary file of ours that nobody holds locked was left by a creation that was ended
// (killed, or the power went): remove it and its journal. One still locked is being built.
void removeStaleTemporaryFiles(const std::string& path) {
    const std::string directory = directoryOf(path);
    const std::string prefix = temporaryPrefix(path);
    std::error_code failed;
    std::vector<std::string> stale;
    constexpr std::string_view journalSuffix = "-journal";
    for (std::filesystem::directory_iterator it(directory, failed), end; !failed && it != end;
         it.increment(failed)) {
        const std::string name = it->path().filename().string();
        const std::string full = it->path().string();
        if (isTemporaryName(name, prefix)) {
            stale.push_back(full);
        } else if (name.ends_with(journalSuffix) &&
                   isTemporaryName(name.substr(0, name.size() - journalSuffix.size()), prefix) &&
                   ::access(full.substr(0, full.size() - journalSuffix.size()).c_str(), F_OK) !=
                       0) {
            calls().unlink(full.c_str());  // the journal of a temporary file removed already
        }
    }
    struct stat target {};
    const bool targetExists = ::stat(path.c_str(), &target) == 0;
    for (const std::string& tempPath : stale) {
        // A second name of the file itself, left between the link and the unlink: it must not be
        // opened, since closing it would drop every lock this process holds on the file.
        struct stat candidate {};
        if (targetExists && ::lstat(tempPath.c_str(), &candidate) == 0 &&
            candidate.st_dev == target.st_dev && candidate.st_ino == target.st_ino) {
            calls().unlink(tempPath.c_str());
            calls().unlink((tempPath + "-journal").c_str());
            continue;
        }
        const int fd = calls().open(tempPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        if (calls().flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, tempPath)) {
            calls().unlink(tempPath.c_str());
            calls().unlink((tempPath + "-journal").c_str());
        }
        calls().close(fd);
    }
}

CreationSystemCalls& creationSystemCalls() {
    static CreationSystemCalls table{
        systemOpen, ::close, ::fsync, ::flock, ::link, systemRenameNoReplace, ::unlink};
    return table;
}

bool createRecordFile(const std::string& path, std::span<const FieldInfo> fields,
                      std::string& error) {
    if (!checkFields(fields, error)) {
        return false;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        error = existsText(path);
        return false;
    }
    const std::string directory = directoryOf(path);
    removeStaleTemporaryFiles(path);
    std::string tempPath;
    const int fd = reserveTemporaryFile(tempPath, path);
    if (fd < 0) {
        error = systemError("无法在文件夹" + inQuotes(directory) + "中建立联系人文件。", errno);
        return false;
    }
    bool built = buildEmptyFile(tempPath, fd, fields, error);
    if (built) {
        const int linkError = linkIntoPlace(tempPath, path);
        if (linkError == EEXIST) {
            error = existsText(path);
        } else if (linkError != 0) {
            error = systemError("无法建立联系人文件" + inQuotes(path) + "。", linkError);
        }
        built = linkError == 0;
    }
    calls().unlink(tempPath.c_str());
    calls().unlink((tempPath + "-journal").c_str());
    const int syncError = syncDirectory(directory);
    if (built && syncError != 0) {
        // Not durable: a power cut could take it back, so it is not reported as made.
        calls().unlink(path.c_str());
        error = systemError(notDurableText, syncError);
        built = false;
    }
    calls().close(fd);  // the lock goes with it, after the temporary name
    return built;
}

}  // namespace contacts
