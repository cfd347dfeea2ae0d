// The contact file, its journal and its copies hold every contact and the account: only their
// owner may read them, whatever the umask.
#pragma once

#include <string>

namespace contacts {

inline constexpr unsigned privateFileMode = 0600;
inline constexpr unsigned privateFolderMode = 0700;

// A file or folder just made, given exactly the private mode. Each answers 0 or the error number.
int makeFilePrivate(int fd);
int makeFolderPrivate(const std::string& folder);
// One that was there already: when it is ours, no longer open to others. Left alone when it is
// someone else's.
int tightenFolder(const std::string& folder);
// The file behind path and its journal, when they are ours and others may read them: what an
// earlier build or a loose umask left. A file system that keeps no modes is not an error.
int tightenFile(const std::string& path);

}  // namespace contacts
