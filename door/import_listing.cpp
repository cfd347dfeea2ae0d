/*
 * Counts the cards of each list and keeps the first lines of each for the summary; once openFile
 * has succeeded, the same lines also pass through a buffer into a temporary file beside the
 * target. openFile has to come before the first add, since a card added earlier is missing from
 * the file. A write that fails does not stop the import: the error is kept and comes out of
 * finishFile. Until finishFile has renamed the file, the destructor removes it.
 */
#include "door/import_listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "contacts/failure_text.h"
#include "contacts/record_file.h"
#include "contacts/record_file_system_calls.h"
#include "door/leftover_files.h"
#include "door/output_target.h"
#include "formats/card_text.h"

namespace exchange {

namespace {

constexpr std::size_t flushAt = 1 << 16;

contacts::CreationSystemCalls& calls() {
    return contacts::creationSystemCalls();
}

// A card without a name (an empty card, a line that could not be read) is told by its place.
std::string lineOf(const std::string& place, const std::string& name, const std::string& reason) {
    // The two leading spaces indent the line in the summary; add cuts them off with substr(2) for
    // the file, so the two must change together.
    return "  " + place + (name.empty() ? std::string() : "，" + inShortQuotes(name)) + "：" +
           reason + "\n";
}

}  // namespace

ImportListing::~ImportListing() {
    if (fd_ >= 0) {
        // A descriptor still open here means that finishFile was not reached or failed. The name
        // goes first, while the descriptor still holds the lock.
        calls().unlink(tempPath_.c_str());
        calls().close(fd_);
    }
}

bool ImportListing::openFile(const std::string& path, const std::string& contactFile,
                             std::span<const std::string> inputs, std::string& error) {
    const TargetVerdict verdict = checkOutputPath(contactFile, path, inputs);
    if (!verdict.allowed()) {
        error = verdict.reason;
        return false;
    }
    removeStaleExportFiles(verdict.path);
    fd_ = reserveExportFile(tempPath_, verdict.path);
    if (fd_ < 0) {
        error = contacts::systemFailureText("无法在" + inQuotes(path) + "旁边建立文件。", errno);
        return false;
    }
    fileName_ = path;
    target_ = verdict.path;
    return true;
}

void ImportListing::add(Listed list, const std::string& place, const std::string& name,
                        const std::string& reason) {
    List& one = lists_[index(list)];
    ++one.count;
    if (one.shown.size() < shownPerList) {
        one.shown.push_back(lineOf(place, name, reason));
    }
    if (fd_ >= 0) {
        buffer_ += lineOf(place, name, reason).substr(2);
        if (buffer_.size() >= flushAt) {
            flush();
        }
    }
}

std::string ImportListing::shownLines(Listed list) const {
    const List& one = lists_[index(list)];
    std::string lines;
    for (const std::string& line : one.shown) {
        lines += line;
    }
    // With 23 cards in the list, 20 lines are kept and the rest is 3; with 20 or fewer it is 0 and
    // no closing line is added.
    const auto rest = one.count - static_cast<std::int64_t>(one.shown.size());
    if (rest > 0) {
        lines += "  还有 " + std::to_string(rest) + " 位…\n";
    }
    return lines;
}

void ImportListing::flush() {
    std::size_t written = 0;
    // A write may take only part of the buffer, so the loop goes on from what was written. After
    // the first error nothing more is written, but the buffer is still emptied, so memory stays
    // flat.
    while (writeError_ == 0 && written < buffer_.size()) {
        const ssize_t n = calls().write(fd_, buffer_.data() + written, buffer_.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that answers 0 sets no errno; it counts as a full disk, or the loop would
            // never end.
            writeError_ = n < 0 ? errno : ENOSPC;
        } else {
            written += static_cast<std::size_t>(n);
        }
    }
    buffer_.clear();
}

std::string ImportListing::finishFile() {
    if (fd_ < 0) {
        return {};
    }
    flush();
    // Readable as a file the person made; synced and renamed as an export is.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The file was made with mode 0600; with a umask of 022 it becomes 0644. The sync comes before
    // the rename, so that the target's name never stands for contents not yet on the disk.
    if (writeError_ == 0 && (::fchmod(fd_, 0666 & ~mask) != 0 || calls().fsync(fd_) != 0 ||
                             calls().rename(tempPath_.c_str(), target_.c_str()) != 0)) {
        writeError_ = errno;
    }
    if (writeError_ != 0) {
        return contacts::systemFailureText("无法写入名单" + inQuotes(fileName_) + "。",
                                           writeError_) +
               "\n";
    }
    // Setting fd_ to -1 tells the destructor that there is no temporary file left to remove.
    calls().close(std::exchange(fd_, -1));
    contacts::syncDirectory(contacts::directoryOf(target_));
    return {};
}

}  // namespace exchange
