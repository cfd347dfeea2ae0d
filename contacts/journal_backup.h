// A journal beside the contact file that SQLite would roll back at its first read. It may be the
// file's own, left by a change that was ended, or another's, brought by a folder copied back or
// a file restored by hand beside it: rolled back into the wrong file it would take records with
// it. So before anything reads the file, the file and the journal are copied together into
// backups/, and either state can be restored from there.
#pragma once

#include <sqlite3.h>

#include <string>

#include "contacts/engine_error.h"

namespace contacts {

// Whether the journal at journalPath starts with a journal's magic: SQLite would roll it back.
// Read past SQLite, which would roll it back first.
bool journalStartsHot(const std::string& journalPath);

// Whether the connection's next read would roll a journal back: one that starts hot, with no
// other program holding the file's reserved lock (whose journal is its change in progress).
bool hasHotJournal(sqlite3* db);

// The bytes of the file at path, through its own descriptor, appended to fd via the creation's
// system calls (so that a test can fail them). Answers 0 or the error number.
int copyFileBytes(const std::string& path, int fd);

// A journal copy's pair in a new scratch folder, rolled back by SQLite there and checked whole
// by PRAGMA integrity_check: the file as SQLite would have left it. folder is the scratch
// folder, to remove with removeScratch; rolledBack the file in it.
bool rollBackCopy(const std::string& copyPath, const std::string& journalCopy, std::string& folder,
                  std::string& rolledBack, EngineError& error);
void removeScratch(const std::string& folder);

// What the person is told once the file is open.
std::string journalUndoneNotice(const std::string& copyPath);

}  // namespace contacts
