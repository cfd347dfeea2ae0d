#include "contacts/failure_text.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace contacts {
namespace {

// The words for a cause the user can act on; empty when the number says nothing more useful.
const char* systemCause(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "没有权限。";
        case EROFS:
            return "磁盘是只读的。";
        case ENOSPC:
            return "磁盘已满。";
        case EDQUOT:
            return "超出了磁盘配额。";
        case EIO:
            return "磁盘读写出错。";
        case ENOENT:
            return "文件或文件夹不存在。";
        default:
            return "";
    }
}

const char* sqliteCause(int extendedCode) {
    switch (extendedCode & 0xff) {
        case SQLITE_FULL:
            return "磁盘已满。";
        case SQLITE_READONLY:
            return "文件是只读的。";
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return "没有权限。";
        case SQLITE_IOERR:
            return "磁盘读写出错。";
        // SQLite reports a failed read of a page as a damaged page.
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return "文件已损坏，或者磁盘读写出错。";
        case SQLITE_NOMEM:
            return "内存不足。";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "文件正被另一个程序使用。";
        default:
            return "";
    }
}

// The codes for which SQLite's system error number belongs to this failure.
bool reachedTheSystem(int extendedCode) {
    switch (extendedCode & 0xff) {
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_CORRUPT:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string inQuotes(std::string_view text) {
    return "“" + std::string(text) + "”";
}

std::string systemFailureText(const std::string& leadIn, int error) {
    return leadIn + systemCause(error) + "（" + std::strerror(error) + "）";
}

std::string sqliteFailureText(const std::string& leadIn, int extendedCode, int systemError,
                              const char* message) {
    // The system's own number, where SQLite kept it, is the truer cause.
    const char* cause =
        reachedTheSystem(extendedCode) && systemError != 0 ? systemCause(systemError) : "";
    if (*cause == '\0') {
        cause = sqliteCause(extendedCode);
    }
    return leadIn + cause + "（" + (message != nullptr ? message : "unknown error") + "）";
}

}  // namespace contacts
