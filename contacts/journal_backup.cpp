// The journal's checks and copies: read past SQLite, so that nothing is rolled back before it
// is copied, and rolled back only in a scratch folder when a copy is brought back.
#include "contacts/journal_backup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "contacts/failure_text.h"
#include "contacts/record_file_system_calls.h"
#include "contacts/sqlite_database.h"
#include "contacts/sqlite_statement.h"

namespace contacts {

namespace {

// The whole buffer, through the table, past short writes.
int writeAll(int fd, const char* bytes, std::size_t size) {
    // A write may take only part of the buffer: if 40000 of 65536 bytes go out, the next round
    // starts 40000 bytes further on with 25536 left.
    while (size > 0) {
        const ssize_t wrote = creationSystemCalls().write(fd, bytes, size);
        if (wrote < 0) {
            // An interrupted call wrote nothing, so the same bytes are offered again.
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

// The first row of PRAGMA integrity_check: "ok" for a whole file, else what is wrong, or
// SQLite's failure (the rollback's among them) in error.
bool integrityOk(sqlite3* db, std::string& answer) {
    sqlite::Statement check;
    int rc = check.prepare(db, "PRAGMA integrity_check(1)");
    if (rc == SQLITE_OK) {
        rc = check.step();
    }
    // Without a row there is no verdict: answer stays as it was, and the caller takes the reason
    // from the connection.
    if (rc != SQLITE_ROW) {
        return false;
    }
    answer = check.columnText(0);
    return true;
}

}  // namespace

// A file that cannot be opened, or that holds fewer than the eight magic bytes, counts as not hot,
// so an absent or emptied journal answers false.
bool journalStartsHot(const std::string& journalPath) {
    const int fd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    static constexpr unsigned char magic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    unsigned char header[sizeof magic] = {};
    const bool hot = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                     std::memcmp(header, magic, sizeof magic) == 0;
    ::close(fd);
    return hot;
}

bool hasHotJournal(sqlite3* db) {
    const char* journal = sqlite3_filename_journal(sqlite3_db_filename(db, "main"));
    if (journal == nullptr || !journalStartsHot(journal)) {
        return false;
    }
    // A journal in use by a running change also starts with the magic; the reserved lock tells
    // that one from a journal left behind.
    sqlite3_file* file = sqlite::mainFile(db);
    int reserved = 0;
    if (file != nullptr && file->pMethods != nullptr &&
        file->pMethods->xCheckReservedLock(file, &reserved) != SQLITE_OK) {
        reserved = 0;  // unknown: copied all the same, which costs only a copy
    }
    return reserved == 0;
}

// The caller keeps ownership of fd. After an error it may already hold part of the bytes.
int copyFileBytes(const std::string& path, int fd) {
    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return errno;
    }
    std::array<char, 64 * 1024> buffer{};
    int result = 0;
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes read is the end of the file and gives 0. The read's errno is taken here,
        // before close can change it.
        if (got <= 0) {
            result = got < 0 ? errno : 0;
            break;
        }
        if ((result = writeAll(fd, buffer.data(), static_cast<std::size_t>(got))) != 0) {
            break;
        }
    }
    ::close(source);
    return result;
}

// Works on duplicates, so the pair in backups/ stays as it was and can be restored either way.
bool rollBackCopy(const std::string& copyPath, const std::string& journalCopy, std::string& folder,
                  std::string& rolledBack, EngineError& error) {
    const std::string leadIn = "无法在副本" + inQuotes(copyPath) + "上撤销它的日志。";
    std::error_code failed;
    std::string pattern =
        (std::filesystem::temp_directory_path(failed) / "lingkabu-journal-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so pattern names the real folder afterwards.
    // It is tried only when the temporary directory was found.
    if (failed || ::mkdtemp(pattern.data()) == nullptr) {
        error = systemFailure(leadIn, failed ? failed.value() : errno);
        return false;
    }
    // Set before the copying starts, so that the caller can remove the folder even when a later
    // step fails.
    folder = pattern;
    rolledBack = folder + "/ming.edb";
    std::filesystem::copy_file(copyPath, rolledBack, failed);
    if (!failed) {
        // SQLite finds a journal by name alone: for ming.edb it must be ming.edb-journal in the
        // same folder, and it must be there before the first read.
        std::filesystem::copy_file(journalCopy, rolledBack + "-journal", failed);
    }
    if (failed) {
        error = systemFailure(leadIn, failed.value());
        return false;
    }
    sqlite3* raw = nullptr;
    // Opened for writing because the rollback changes the file. The check below is the first read,
    // and so the step that sets off the rollback.
    const int rc = sqlite3_open_v2(rolledBack.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite::Database db(raw);
    std::string answer;
    if (rc != SQLITE_OK || !integrityOk(db.get(), answer)) {
        error = sqlite::errorOf(leadIn, db.get());
        return false;
    }
    // The check ran but found faults, which is damage to the content, unlike the SQLite failure
    // above.
    if (answer != "ok") {
        error = {ErrorKind::damaged,
                 "副本" + inQuotes(copyPath) + "连同它的日志撤销后已损坏，不能用来恢复。"};
        return false;
    }
    return true;
}

// An empty folder means that no scratch folder was made. A failed removal is not reported.
void removeScratch(const std::string& folder) {
    std::error_code ignored;
    if (!folder.empty()) {
        std::filesystem::remove_all(folder, ignored);
    }
}

std::string journalUndoneNotice(const std::string& copyPath) {
    return "联系人文件上次有一次没有完成的修改，已经撤销。撤销前的联系人文件连同它的日志已复制到" +
           inQuotes(copyPath) +
           "。用 lingkabu-contacts restore 可以列出并恢复这份副本：恢复它即回到撤销前的文件，"
           "加上 --with-journal 则先在副本上撤销那次修改。";
}

}  // namespace contacts
