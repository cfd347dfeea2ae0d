// A failure of the engine: what kind it is, for callers to decide by, and its text for the
// person. Both are set at the failing call, from SQLite's code or errno.
#pragma once

#include <string>

namespace contacts {

enum class ErrorKind {
    none,
    inUse,       // another program holds the file
    notOurs,     // not a contact file of this program
    damaged,     // ours, but its content is broken or incomplete
    unreadable,  // the file or a record could not be found or read
    refused,     // the request itself: a record that does not fit, no file open, a newer format
    io,          // a read or write failed (the disk, or SQLite for a cause not named here)
    diskFull,    // no room left: the disk, a quota or a file-size limit
    permission,  // not allowed to read or write it, or a read-only disk
};

struct EngineError {
    ErrorKind kind = ErrorKind::none;
    std::string text;
};

}  // namespace contacts
