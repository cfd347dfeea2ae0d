// The temporary files of a creation: their names, the lock that marks one in use, and the
// removal of those an ended creation left; and the system calls a creation makes, in one table.
#include <fcntl.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "contacts/record_file.h"
#include "contacts/record_file_privacy.h"
#include "contacts/record_file_system_calls.h"

namespace contacts {

namespace {

CreationSystemCalls& calls() {
    return creationSystemCalls();
}

std::string temporaryPrefix(const std::string& path) {
    return std::filesystem::path(path).filename().string() + ".new-";
}

std::string temporaryPath(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<name>.new-<pid>-<count>", the names temporaryPath gives, and nothing else.
bool isTemporaryName(std::string_view name, const std::string& prefix) {
    if (!name.starts_with(prefix)) {
        return false;
    }
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    return dash != std::string_view::npos && allDigits(name.substr(0, dash)) &&
           allDigits(name.substr(dash + 1));
}

int systemOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int systemRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

}  // namespace

int syncDirectory(const std::string& directory) {
    const int fd = calls().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    const int result = calls().fsync(fd) == 0 ? 0 : errno;
    calls().close(fd);
    return result;
}

bool lockIfUnheld(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return calls().flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
           ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

int createLocked(const std::string& path, int flags, mode_t mode) {
    const int fd = calls().open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
        return -1;
    }
    if (lockIfUnheld(fd, path)) {
        return fd;
    }
    calls().close(fd);
    errno = EBUSY;
    return -1;
}

int reserveTemporaryFile(std::string& tempPath, const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        tempPath = temporaryPath(path);
        const int fd = createLocked(tempPath, O_RDWR | O_CLOEXEC, privateFileMode);
        if (fd >= 0) {
            // Every contact file and copy is built here: private whatever the umask.
            if (const int error = makeFilePrivate(fd); error != 0) {
                calls().close(fd);
                calls().unlink(tempPath.c_str());
                errno = error;
                return -1;
            }
            return fd;
        }
        // Taken for stale between its creation and the lock: start again under a new name.
        if (errno != EBUSY) {
            return fd;
        }
    }
    errno = EBUSY;
    return -1;
}

bool isTemporaryFileName(std::string_view name, const std::string& path) {
    constexpr std::string_view journalSuffix = "-journal";
    const std::string prefix = temporaryPrefix(path);
    return isTemporaryName(name, prefix) ||
           (name.ends_with(journalSuffix) &&
            isTemporaryName(name.substr(0, name.size() - journalSuffix.size()), prefix));
}

// A temporary file of ours that nobody holds locked was left by a creation that was ended
// (killed, or the power went): remove it and its journal. One still locked is being built.
void removeStaleTemporaryFiles(const std::string& path) {
    const std::string directory = directoryOf(path);
    const std::string prefix = temporaryPrefix(path);
    std::error_code failed;
    std::vector<std::string> stale;
    constexpr std::string_view journalSuffix = "-journal";
    for (std::filesystem::directory_iterator it(directory, failed), end; !failed && it != end;
         it.increment(failed)) {
        const std::string name = it->path().filename().string();
        const std::string full = it->path().string();
        if (isTemporaryName(name, prefix)) {
            stale.push_back(full);
        } else if (name.ends_with(journalSuffix) &&
                   isTemporaryName(name.substr(0, name.size() - journalSuffix.size()), prefix) &&
                   ::access(full.substr(0, full.size() - journalSuffix.size()).c_str(), F_OK) !=
                       0) {
            calls().unlink(full.c_str());  // the journal of a temporary file removed already
        }
    }
    struct stat target {};
    const bool targetExists = ::stat(path.c_str(), &target) == 0;
    for (const std::string& tempPath : stale) {
        // A second name of the file itself, left between the link and the unlink: it must not be
        // opened, since closing it would drop every lock this process holds on the file.
        struct stat candidate {};
        if (targetExists && ::lstat(tempPath.c_str(), &candidate) == 0 &&
            candidate.st_dev == target.st_dev && candidate.st_ino == target.st_ino) {
            calls().unlink(tempPath.c_str());
            calls().unlink((tempPath + "-journal").c_str());
            continue;
        }
        const int fd = calls().open(tempPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        if (lockIfUnheld(fd, tempPath)) {
            calls().unlink(tempPath.c_str());
            calls().unlink((tempPath + "-journal").c_str());
        }
        calls().close(fd);
    }
}

CreationSystemCalls& creationSystemCalls() {
    static CreationSystemCalls table{systemOpen, ::close, ::fsync,
                                     ::flock,    ::link,  systemRenameNoReplace,
                                     ::unlink,   ::write, ::rename};
    return table;
}

}  // namespace contacts
