// The files the commands make for a while: the export's temporary file beside its target and the
// dry run's scratch folder. Each is locked while in use, so that one a killed run left (no lock
// held) can be told from one in use, and removed at the next run.
#pragma once

#include <string>

namespace exchange {

// A new temporary file "<target>.lingkabu-XXXXXX", mode 0600, locked for as long as it is open,
// through the system-call table. Answers its descriptor (its name in tempPath), or -1 with errno.
int reserveExportFile(std::string& tempPath, const std::string& target);

// Removes the regular files of this user beside target with exactly that name pattern that
// nobody holds locked.
void removeStaleExportFiles(const std::string& target);

// A new folder "lingkabu-check.XXXXXX" in the temporary folder holding "lock", locked through
// lockFd until it is closed. Answers the folder, or empty with errno.
std::string makeScratchFolder(int& lockFd);

// Removes the scratch folders of this user whose lock file nobody holds locked.
void removeStaleScratchFolders();

}  // namespace exchange
