/*
 * Holds a flock on the contact file's folder through a descriptor kept in the object, so a turn
 * lasts until the object is destroyed. take tries without blocking for the first second; after
 * that it either keeps trying for as long as the callback agrees, or prints a line and blocks.
 * True means that the import may go on, not that a lock is held.
 */
#include "door/import_turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace exchange {

namespace {

constexpr auto waitBeforeSaying = std::chrono::seconds(1);
constexpr auto pollEvery = std::chrono::milliseconds(20);

// The folder the file is, or will be, in, links followed: two names of one file share a turn.
std::string folderOf(const std::string& contactFile) {
    namespace fs = std::filesystem;
    std::error_code failed;
    // weakly_canonical also resolves a path whose last parts do not exist yet, as with a contact
    // file still to be made. An error gives an empty folder, and take then goes on without a turn.
    const fs::path file = fs::weakly_canonical(fs::absolute(contactFile, failed), failed);
    return failed ? std::string() : file.parent_path().string();
}

}  // namespace

ImportTurn::~ImportTurn() {
    if (fd_ >= 0) {
        ::close(fd_);  // and with it the lock
    }
}

bool ImportTurn::take(const std::string& contactFile, bool dryRun, const TurnWait& waiting) {
    const std::string folder = folderOf(contactFile);
    const int fd = folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const int kind = dryRun ? LOCK_SH : LOCK_EX;
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    // LOCK_NB makes a held lock answer EWOULDBLOCK at once; another error than that or EINTR means
    // that no turn can be had here.
    while (::flock(fd, kind | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() - start < waitBeforeSaying) {
            std::this_thread::sleep_for(pollEvery);
            continue;
        }
        if (waiting) {
            // The window that tells it answers between two tries.
            told = true;
            if (!waiting(true)) {
                ::close(fd);
                return false;
            }
            std::this_thread::sleep_for(pollEvery);
            continue;
        }
        std::fputs("等待另一个导入结束…\n", stderr);
        std::fflush(stderr);
        // With no callback to ask between tries, the call can block; a signal only starts it
        // again.
        int taken;
        do {
            taken = ::flock(fd, kind);
        } while (taken != 0 && errno == EINTR);
        if (taken != 0) {
            ::close(fd);
            return true;
        }
        break;
    }
    fd_ = fd;
    // Only a callback that was told of the wait is told of its end.
    if (told) {
        waiting(false);
    }
    return true;
}

}  // namespace exchange
