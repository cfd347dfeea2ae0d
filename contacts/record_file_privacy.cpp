#include "contacts/record_file_privacy.h"

#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <filesystem>

namespace contacts {

namespace {

// Modes that a file system cannot keep (FAT, some network shares) are none of ours to fix.
int unlessModesUnkept(int error) {
    return error == EPERM || error == EROFS || error == EOPNOTSUPP ? 0 : error;
}

// By name, never through a new descriptor: closing one would drop SQLite's locks on the file.
int tighten(const std::string& path, unsigned mode) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (status.st_uid != ::geteuid() || (status.st_mode & 07777 & ~mode) == 0) {
        return 0;
    }
    return ::chmod(path.c_str(), status.st_mode & mode) == 0 ? 0 : unlessModesUnkept(errno);
}

}  // namespace

int makeFilePrivate(int fd) {
    return ::fchmod(fd, privateFileMode) == 0 ? 0 : unlessModesUnkept(errno);
}

int makeFolderPrivate(const std::string& folder) {
    return ::chmod(folder.c_str(), privateFolderMode) == 0 ? 0 : unlessModesUnkept(errno);
}

int tightenFolder(const std::string& folder) {
    return tighten(folder, privateFolderMode);
}

int tightenFile(const std::string& path) {
    std::error_code failed;
    const std::filesystem::path behind = std::filesystem::canonical(path, failed);
    const std::string file = failed ? path : behind.string();
    if (const int error = tighten(file, privateFileMode); error != 0) {
        return error;
    }
    return tighten(file + "-journal", privateFileMode);
}

}  // namespace contacts
