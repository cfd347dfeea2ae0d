/*
 * Turns errno values and SQLite result codes into an ErrorKind for callers and a Chinese sentence
 * for the user. Kind and text are worked out by separate switches that follow the same order: the
 * system's number first, where the SQLite code is one that can carry it, and then SQLite's own
 * code. systemFailure and sqliteFailure join the two halves into one EngineError. A new cause
 * usually needs an entry in both switches. No state is kept between calls.
 */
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
        case EFBIG:  // a file-size limit: no room for the file, as on a full disk
            return "磁盘已满。";
        case EDQUOT:
            return "超出了磁盘配额。";
        case EIO:
            return "磁盘读写出错。";
        case ENOENT:
            return "文件或文件夹不存在。";
        case EISDIR:
            return "是一个文件夹。";
        case ENOTDIR:
            return "路径中有一部分不是文件夹。";
        case ELOOP:
            return "符号链接太多，可能绕成了圈。";
        case ENAMETOOLONG:
            return "文件名或路径太长。";
        case EMFILE:
        case ENFILE:
            return "打开的文件太多。";
        case ENOMEM:
            return "内存不足。";
        case EEXIST:
            return "文件已经存在。";
        case EBUSY:
        case ETXTBSY:
            return "文件正被占用。";
        case ENXIO:
        case ENODEV:
            return "设备不存在或者已经断开。";
        case EXDEV:
            return "不能跨磁盘链接或改名。";
        case ESTALE:
            return "网络文件已失效。";
        default:
            // The empty string is a signal: sqliteFailureText then falls back to SQLite's code,
            // and systemFailureText shows just the bracketed system text.
            return "";
    }
}

const char* sqliteCause(int extendedCode) {
    // An extended code keeps its primary code in the low byte: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR.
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
    // For a code not listed, such as SQLITE_BUSY or SQLITE_CONSTRAINT, both callers ignore the
    // system number, whatever it holds.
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

// io is both the kind of EIO and the fallback for numbers not listed, such as EMFILE. That is why
// sqliteErrorKind has to test for EIO by itself.
ErrorKind systemErrorKind(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ErrorKind::permission;
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
            return ErrorKind::diskFull;
        case ENOENT:
            return ErrorKind::unreadable;
        default:
            return ErrorKind::io;
    }
}

ErrorKind sqliteErrorKind(int extendedCode, int systemError) {
    // As the text: the system's own number first, where it names a kind.
    if (reachedTheSystem(extendedCode) && systemError != 0 &&
        (systemError == EIO || systemErrorKind(systemError) != ErrorKind::io)) {
        // SQLITE_CANTOPEN with EACCES becomes permission, and SQLITE_CORRUPT with EIO becomes io,
        // so a failed read is not called a damaged file. SQLITE_CANTOPEN with ENOTDIR, which is io
        // merely by fallback, goes on to the switch and becomes unreadable.
        return systemErrorKind(systemError);
    }
    switch (extendedCode & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ErrorKind::inUse;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return ErrorKind::damaged;
        case SQLITE_FULL:
            return ErrorKind::diskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ErrorKind::permission;
        case SQLITE_CANTOPEN:
            return ErrorKind::unreadable;
        // These four mean that the value or request did not fit, not that the file or disk failed.
        case SQLITE_CONSTRAINT:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
        case SQLITE_MISMATCH:
            return ErrorKind::refused;
        default:
            return ErrorKind::io;
    }
}

EngineError systemFailure(const std::string& leadIn, int error) {
    return {systemErrorKind(error), systemFailureText(leadIn, error)};
}

EngineError sqliteFailure(const std::string& leadIn, int extendedCode, int systemError,
                          const char* message) {
    return {sqliteErrorKind(extendedCode, systemError),
            sqliteFailureText(leadIn, extendedCode, systemError, message)};
}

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
    // Empty for either of two reasons: the system number was not used, or systemCause has no words
    // for it. If SQLite's code has none either, the lead-in is followed directly by the brackets.
    if (*cause == '\0') {
        cause = sqliteCause(extendedCode);
    }
    // A null message is replaced because appending a null char pointer to a string is undefined.
    return leadIn + cause + "（" + (message != nullptr ? message : "unknown error") + "）";
}

}  // namespace contacts
