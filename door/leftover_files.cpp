// The temporary files of the export and the scratch folders of dry runs: their names, their
// locks, and the removal of those a killed run left.
#include "door/leftover_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include "contacts/record_file.h"
#include "contacts/record_file_system_calls.h"

namespace exchange {

namespace {

namespace fs = std::filesystem;

contacts::CreationSystemCalls& calls() {
    return contacts::creationSystemCalls();
}

// A marker of our own before the random part, so that a person's "out.vcf.backup" never
// matches.
constexpr std::string_view exportMarker = ".lingkabu-";
// Has to agree with the template in makeScratchFolder, or the folders of killed runs are no longer
// found.
constexpr std::string_view scratchPrefix = "lingkabu-check.";
constexpr std::string_view lockName = "lock";
// As many as the X's that mkdtemp fills in, since matches checks both kinds of names with this
// length.
constexpr std::size_t randomLength = 6;
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string randomPart() {
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string part(randomLength, ' ');
    for (char& c : part) {
        c = alphabet[pick(random)];
    }
    return part;
}

// prefix followed by exactly the random part, and nothing else.
bool matches(std::string_view name, std::string_view prefix) {
    // For the target "out.vcf" the prefix "out.vcf.lingkabu-" has 17 characters, so only names of
    // 23 pass: "out.vcf.lingkabu-aB3xY9" does, the same name with ".bak" after it does not.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + randomLength) {
        return false;
    }
    name.remove_prefix(prefix.size());
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return alphabet.find(c) != std::string_view::npos; });
}

// lstat looks at the name itself, so a symbolic link is turned down even when it leads to a
// regular file of this user.
bool ownedRegularFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid();
}

}  // namespace

// Tries random names until one can be created and locked. Only a name that is taken leads to
// another try; any other error, such as a folder that cannot be written to, is answered at once
// with its errno. The caller owns the descriptor, and closing it gives up the lock.
int reserveExportFile(std::string& tempPath, const std::string& target) {
    const std::string prefix = target + std::string(exportMarker);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = prefix + randomPart();
        const int fd = contacts::createLocked(tempPath, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A name in use, or taken for stale before the lock: another name.
        if (fd >= 0 || (errno != EEXIST && errno != EBUSY)) {
            return fd;
        }
    }
    // After a hundred taken names the answer is EEXIST, whichever of the two errors came last.
    errno = EEXIST;
    return -1;
}

// Gathers the matching names first and removes afterwards, so that the folder does not change
// under the iterator. A file that cannot be judged or opened is passed over, and nothing is
// reported: the export does not depend on this cleaning.
void removeStaleExportFiles(const std::string& target) {
    const fs::path targetPath(target);
    const std::string prefix = targetPath.filename().string() + std::string(exportMarker);
    std::vector<std::string> stale;
    std::error_code failed;
    // An error while reading the folder ends the search, but the names found until then are still
    // dealt with.
    for (fs::directory_iterator it(contacts::directoryOf(target), failed), end;
         !failed && it != end; it.increment(failed)) {
        if (matches(it->path().filename().string(), prefix)) {
            stale.push_back(it->path().string());
        }
    }
    for (const std::string& path : stale) {
        if (!ownedRegularFile(path)) {
            continue;
        }
        // The name may have changed hands since the check: O_NOFOLLOW refuses a link, and
        // O_NONBLOCK keeps the open from hanging on a pipe.
        const int fd =
            calls().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        // A run still at work holds the lock, so its file stays. The name is removed before the
        // close gives up the lock taken here.
        if (contacts::lockIfUnheld(fd, path)) {
            calls().unlink(path.c_str());
        }
        calls().close(fd);
    }
}

// On success the caller owns both the folder and lockFd, and removes the folder before closing the
// descriptor, so that it stays marked as in use to the end. On failure lockFd is -1 and nothing is
// meant to stay behind.
std::string makeScratchFolder(int& lockFd) {
    lockFd = -1;
    std::error_code failed;
    std::string folder = (fs::temp_directory_path(failed) / "lingkabu-check.XXXXXX").string();
    if (failed) {
        errno = failed.value();
        return {};
    }
    if (::mkdtemp(folder.data()) == nullptr) {
        return {};
    }
    // Locked under another name first: "lock" is never seen unlocked while the folder is in use.
    const std::string lock = folder + "/" + std::string(lockName);
    const std::string unnamed = lock + ".new";
    const int fd = ::open(unnamed.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The lock belongs to the open file and not to its name, so it lasts through the rename.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::rename(unnamed.c_str(), lock.c_str()) != 0) {
        // Kept aside because close and remove_all may change errno, which the caller reads for its
        // message.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        fs::remove_all(folder, failed);
        errno = error;
        return {};
    }
    lockFd = fd;
    return folder;
}

void removeStaleScratchFolders() {
    std::error_code failed;
    const fs::path temporary = fs::temp_directory_path(failed);
    if (failed) {
        return;
    }
    // As with the export files, the names are gathered before anything is removed.
    std::vector<std::string> stale;
    for (fs::directory_iterator it(temporary, failed), end; !failed && it != end;
         it.increment(failed)) {
        if (matches(it->path().filename().string(), scratchPrefix)) {
            stale.push_back(it->path().string());
        }
    }
    for (const std::string& folder : stale) {
        // Other users may share the temporary folder: only a real folder of this user goes
        // further, not a link to one.
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid()) {
            continue;
        }
        // No lock file: one being made now, or not ours to judge.
        const std::string lock = folder + "/" + std::string(lockName);
        if (!ownedRegularFile(lock)) {
            continue;
        }
        const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Getting the lock shows that the run which made the folder has ended. It is held until
        // the folder is gone; a failed removal is passed over, and the next folder is tried.
        if (contacts::lockIfUnheld(fd, lock)) {
            fs::remove_all(folder, failed);
        }
        ::close(fd);
    }
}

}  // namespace exchange
