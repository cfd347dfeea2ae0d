// The names of the copies in backups/: what a name tells (its number, time and cause), their
// order, the name of the next one, and which copies are kept. The engine's own; callers use
// record_backup.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contacts/record_backup.h"

namespace contacts {

// A copy found in the folder, with what its name says.
struct NamedCopy {
    BackupCopy copy;
    std::string stamp;  // older names: "YYYYMMDD-HHMMSS", the local time
    long counter = 1;   // older names: the n-th copy made in that second
};

// "ming" for "ming.edb": the start of every copy's name.
std::string stemOf(const std::string& contactFile);
bool isCause(std::string_view word);
// The finished copies of stem in folder, newest first.
std::vector<NamedCopy> namedCopies(const std::string& folder, const std::string& stem);
// The journal a copy of cause "journal" was made with, beside it.
std::string journalOfCopy(const std::string& copyPath);
// Puts the finished copy (and its journal, when journalPartial is not empty, first) under the
// next number; answers 0 or the error.
int linkIntoPlace(const std::string& partial, const std::string& journalPartial,
                  const std::string& folder, const std::string& stem, std::string_view cause,
                  std::string& madePath);
// The newest copy, when the one just built at partial holds the same, stands for it: its path
// in madePath, renamed for this cause when that one keeps it longer. False when there is none.
bool reuseNewest(const std::string& partial, const std::vector<NamedCopy>& copies,
                 std::string_view cause, std::string& madePath);
// The newest kept, and besides them the newest of those taken before removing contacts; never
// keep.
void removeOldCopies(const std::string& folder, const std::string& stem, const std::string& keep);

}  // namespace contacts
