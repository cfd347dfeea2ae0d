// A disk that can lose power. While armed, every file SQLite opens goes through a test VFS
// (the process's default, wrapping the unix one) that writes through to the real file, as the
// operating system's cache would, and keeps apart what a sync has made durable. Directory
// entries are durable only after a sync of their directory. At the chosen moment the power
// goes off: every later write, sync or removal fails. powerCut then rewrites the files to what
// the disk would hold afterwards: the durable data, plus all, none or some of the unsynced
// writes, some of them torn at sector boundaries; a file created or removed since the last
// sync of its directory may be gone or back.
#pragma once

#include <sys/types.h>

#include <string>

#include "contacts/record_file_system_calls.h"

namespace powerloss {

// Makes the test VFS the default. Files opened while the disk is not armed pass straight
// through to the unix VFS.
void install();

// Starts modelling: files known from now on count as durable as they are. The cutAt-th write,
// truncation, sync or removal (counting from 1) does not happen and cuts the power; 0 never.
void arm(unsigned seed, long cutAt);
bool powerIsOff();
// Writes, truncations, syncs and removals seen since arm.
long events();
// Ends modelling: rewrites every file to what a power cut now leaves on the disk. Every file
// must be closed.
void powerCut();

// The test's own switch: syncs are accepted and do nothing, as on a disk that lies about them.
// LINGKABU_POWERLOSS_IGNORE_SYNCS=1 sets it for the whole run.
void setIgnoreSyncs(bool ignore);
bool ignoringSyncs();

// The same model for system calls made outside SQLite. Before a call that changes the disk:
// false once the power is off (or goes off at this call), and the caller then fails with EIO
// instead of making the call; path names what the call changes, seen as it was before.
bool beforeEvent(const std::string& path = {});
// After the call succeeded; created: the name was not there before.
void created(const std::string& path);
void syncedFile(const std::string& path);
void syncedDirectory(const std::string& directory);
void linked(const std::string& from, const std::string& to);
void removed(const std::string& path);
// size bytes written at offset, not yet synced.
void wrote(const std::string& path, off_t offset, const void* bytes, std::size_t size);
// The file moves to the new name, whose earlier file stays durable until the directory is synced.
void renamed(const std::string& from, const std::string& to);

// The table's entries that change the disk (open, close, fsync, link, unlink, write, rename),
// replaced by ones going through the model; the caller keeps the old table to restore.
void modelSystemCalls(contacts::CreationSystemCalls& calls);
// The name a descriptor opened through the model was opened by.
const std::string& openedPath(int fd);
// EIO as a system call reports it: answers -1.
int failWithEio();

}  // namespace powerloss
