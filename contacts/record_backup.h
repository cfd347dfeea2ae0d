// Copies of the record file kept in the folder "backups" beside it, made before every step that
// cannot be undone: "<name>-<number>-<YYYYMMDD>-<HHMMSS>Z-<cause>.edb", numbered in the order
// made (the time, in UTC, is for people: a clock set back or a new time zone changes no order).
// Copies an older build made, "<name>-<YYYYMMDD>-<HHMMSS>[-<n>]-<cause>.edb", are older than
// every numbered one. A copy is built under a locked temporary name and renamed into place only
// when it is whole and on the disk, so an end at any moment leaves a finished copy or none.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/engine_error.h"

namespace contacts {

// The words a copy's name gives for why it was made, each a cause RecordEngine::backupFile
// takes: a step that removes contacts takes its copy with its own ("merge", "server-deletion"
// before a sync deletes many cards here, ...), which backupKindOf keeps longer. "journal" is the
// file as it was before a journal left beside it was rolled back, the journal kept with it (see
// journal_backup.h): only the open makes those.
inline constexpr std::string_view backupCauses[] = {
    "import", "upgrade", "remove-data", "restore", "manual", "merge", "server-deletion", "journal"};

// Whether the step after the copy removes contacts, so that the copy is kept longer.
enum class BackupKind { ordinary, beforeRemoval };
BackupKind backupKindOf(std::string_view cause);

// Which copies are kept: the newest keptBackupCount, and besides them up to
// keptRemovalBackupCount of the older ones taken before a step that removed contacts; each new
// copy removes the rest, never the copy being restored.
inline constexpr std::size_t keptBackupCount = 5;
inline constexpr std::size_t keptRemovalBackupCount = 5;

struct BackupCopy {
    std::string path;
    std::string time;           // "YYYY-MM-DD HH:MM:SS", the local time it was made
    std::string cause;          // one of backupCauses
    std::int64_t sequence = 0;  // its number; 0 for a copy an older build named by time alone
    std::string journal;        // for cause "journal": the journal copied with it, else empty
};

// The clock a new copy's name reads; nullptr puts the system's back. For tests.
using BackupClock = std::time_t (*)();
void setBackupClock(BackupClock clock);

// "<folder of contactFile>/backups".
std::string backupDirectoryOf(const std::string& contactFile);

// The finished copies of contactFile (a link followed, as SQLite follows it), newest first; a
// copy still being made is never among them.
std::vector<BackupCopy> listBackups(const std::string& contactFile);

// The cause for the person, e.g. "导入前".
std::string_view backupCauseText(std::string_view cause);

// Copies the main database of db, which holds its file locked (so the copy is consistent), into
// the backups folder beside that file, then removes the copies beyond those kept, never keep.
// A copy identical in content to the newest is not made again: madePath is then the newest's
// (renamed for this cause when that one removes contacts and the newest's did not), and madeNow
// false. On false nothing new is left under a copy's name and error says why.
bool backupRecordFile(sqlite3* db, std::string_view cause, std::string& madePath,
                      EngineError& error, const std::string& keep = {}, bool* madeNow = nullptr);

// Before a hot journal beside db's file is rolled back: the file and the journal, byte for byte
// and before anything reads them through SQLite, as one copy of cause "journal". No hot
// journal: true with madePath empty.
bool backupBeforeRollback(sqlite3* db, std::string& madePath, EngineError& error);

// Removes a copy made for a step that then wrote nothing, with its journal; false when it
// could not be removed.
bool discardBackup(const std::string& copyPath);

// The records in a copy, read without changing it; -1 when it cannot be read.
std::int64_t backupRecordCount(const std::string& copyPath);

}  // namespace contacts
