// Copies of the record file kept in the folder "backups" beside it, made before every step that
// cannot be undone: "<name>-<YYYYMMDD>-<HHMMSS>[-<n>]-<cause>.edb", the newest few kept. A copy
// is built under a locked temporary name and renamed into place only when it is whole and on
// the disk, so an end at any moment leaves a finished copy or none.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/engine_error.h"

namespace contacts {

// The words a copy's name gives for why it was made.
inline constexpr std::string_view backupCauses[] = {"import",  "upgrade", "remove-data",
                                                    "restore", "manual",  "sync"};
// How many copies are kept; each new copy removes the oldest beyond these.
inline constexpr std::size_t keptBackupCount = 5;

struct BackupCopy {
    std::string path;
    std::string time;   // "YYYY-MM-DD HH:MM:SS", the local time it was made
    std::string cause;  // one of backupCauses
};

// "<folder of contactFile>/backups".
std::string backupDirectoryOf(const std::string& contactFile);

// The finished copies of contactFile (a link followed, as SQLite follows it), newest first; a
// copy still being made is never among them.
std::vector<BackupCopy> listBackups(const std::string& contactFile);

// The cause for the person, e.g. "导入前".
std::string_view backupCauseText(std::string_view cause);

// Copies the main database of db, which holds its file locked (so the copy is consistent), into
// the backups folder beside that file, then removes the oldest copies beyond keptBackupCount,
// never keep. On false nothing new is left under a copy's name and error says why.
bool backupRecordFile(sqlite3* db, std::string_view cause, std::string& madePath,
                      EngineError& error, const std::string& keep = {});

// The records in a copy, read without changing it; -1 when it cannot be read.
std::int64_t backupRecordCount(const std::string& copyPath);

}  // namespace contacts
