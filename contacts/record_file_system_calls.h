// The system calls that createRecordFile, the backups and the export make outside SQLite,
// reached through one table so that a test can stand in for them (a power cut, a failing sync).
#pragma once

#include <sys/types.h>

#include <string>

namespace contacts {

struct CreationSystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    int (*fsync)(int fd);
    int (*flock)(int fd, int operation);
    int (*link)(const char* from, const char* to);
    int (*renameNoReplace)(const char* from, const char* to);
    int (*unlink)(const char* path);
    ssize_t (*write)(int fd, const void* bytes, size_t size);
    int (*rename)(const char* from, const char* to);
};

// The table in use, holding the system's own calls until a test changes an entry.
CreationSystemCalls& creationSystemCalls();

// A new temporary file beside path, "<name>.new-<pid>-<count>", locked for as long as it is
// open so that no other creation takes it for a stale one. Answers its descriptor (its name in
// tempPath), or -1 with errno.
int reserveTemporaryFile(std::string& tempPath, const std::string& path);

// Takes the lock on fd when no other descriptor holds it, and only while fd is still the file
// named path (one removed and made again in between is not the one to take). Through the table.
bool lockIfUnheld(int fd, const std::string& path);

// Creates path with O_CREAT | O_EXCL added to flags and locks it: the descriptor, or -1 with
// errno (EBUSY when another run took it for stale between the creation and the lock, and
// removed it).
int createLocked(const std::string& path, int flags, mode_t mode);

// The directory's own sync, through the table, makes a new name in it durable. Answers 0 or the
// error number.
int syncDirectory(const std::string& directory);

}  // namespace contacts
