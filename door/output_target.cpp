// The files a write of lingkabu-contacts must never reach, compared by name and by device and
// inode, and the header that marks a file as ours.
#include "door/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "contacts/failure_text.h"
#include "contacts/record_file.h"

namespace exchange {

namespace {

namespace fs = std::filesystem;
using contacts::inQuotes;

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

FileId idOf(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

std::optional<FileId> idOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return idOf(status);
}

// The name a path stands for: its directory resolved (links, "..", the working directory), its
// last part kept, since a rename replaces that name even when it is a link.
std::string nameOf(const std::string& path) {
    std::error_code failed;
    const fs::path absolute = fs::absolute(path, failed);
    if (failed) {
        return path;
    }
    const fs::path last = absolute.filename();
    const fs::path resolved = last.empty() || last == "." || last == ".."
                                  ? fs::weakly_canonical(absolute, failed)
                                  : fs::weakly_canonical(absolute.parent_path(), failed) / last;
    return failed ? absolute.lexically_normal().string() : resolved.string();
}

// The file a path leads to: its last part resolved too when it is a link that leads somewhere.
// SQLite opens the contact file this way and keeps its journal beside it.
std::string fileBehind(const std::string& path) {
    std::error_code failed;
    const fs::path absolute = fs::absolute(path, failed);
    const fs::path file = failed ? fs::path() : fs::weakly_canonical(absolute, failed);
    return failed ? nameOf(path) : file.string();
}

struct Guarded {
    TargetRefusal refusal;
    std::string name;
    std::optional<FileId> id;
    std::string shown;  // the contact file or the input, as the person gave it
};

// Everything that must not be written, with the names of the contact file for the pattern of
// its temporary files.
struct Guard {
    std::vector<Guarded> files;
    std::vector<std::string> contactNames;
};

Guard guardFor(const std::string& contactFile, std::span<const std::string> inputs) {
    Guard guard;
    for (const std::string& name : {nameOf(contactFile), fileBehind(contactFile)}) {
        if (std::find(guard.contactNames.begin(), guard.contactNames.end(), name) ==
            guard.contactNames.end()) {
            guard.contactNames.push_back(name);
        }
    }
    const std::optional<FileId> contactId = idOf(contactFile);
    for (const std::string& name : guard.contactNames) {
        guard.files.push_back({TargetRefusal::contactFile, name, contactId, contactFile});
    }
    for (const std::string& name : guard.contactNames) {
        const std::string journal = name + "-journal";
        guard.files.push_back({TargetRefusal::journal, journal, idOf(journal), contactFile});
    }
    // Those that exist, for a second name or standard output: their own names match the pattern.
    for (const std::string& name : guard.contactNames) {
        std::error_code failed;
        for (fs::directory_iterator it(fs::path(name).parent_path(), failed), end;
             !failed && it != end; it.increment(failed)) {
            if (contacts::isTemporaryFileName(it->path().filename().string(), name)) {
                guard.files.push_back({TargetRefusal::temporaryFile, it->path().string(),
                                       idOf(it->path().string()), contactFile});
            }
        }
    }
    for (const std::string& input : inputs) {
        const std::optional<FileId> id = idOf(input);
        guard.files.push_back({TargetRefusal::inputFile, nameOf(input), id, input});
        guard.files.push_back({TargetRefusal::inputFile, fileBehind(input), id, input});
        // "-" names no file, yet standard input may be one: by what it is open on.
        struct stat status {};
        if (input == "-" && ::fstat(STDIN_FILENO, &status) == 0) {
            guard.files.push_back({TargetRefusal::inputFile, "", idOf(status), "标准输入"});
        }
    }
    return guard;
}

std::uint32_t bigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The first 100 bytes are an SQLite header with our application id; false when unreadable.
bool hasOurHeader(int fd) {
    std::array<unsigned char, 100> header{};
    ssize_t n;
    do {
        n = ::pread(fd, header.data(), header.size(), 0);
    } while (n < 0 && errno == EINTR);
    static constexpr char magic[] = "SQLite format 3";
    return n == static_cast<ssize_t>(header.size()) &&
           std::memcmp(header.data(), magic, sizeof magic) == 0 &&
           bigEndian32(header.data() + 68) ==
               static_cast<std::uint32_t>(contacts::recordFileApplicationId);
}

// Opens path only when it is still the regular file that was examined.
bool fileHasOurHeader(const std::string& path, const FileId& expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    const bool ours = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      idOf(status) == expected && hasOurHeader(fd);
    ::close(fd);
    return ours;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "文件夹";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "设备";
    }
    if (S_ISFIFO(mode)) {
        return "命名管道";
    }
    if (S_ISSOCK(mode)) {
        return "套接字";
    }
    return "特殊文件";
}

// subject: the target in quotes, or "标准输出".
TargetVerdict refused(TargetRefusal refusal, const std::string& subject, const std::string& shown,
                      bool standardOutput, mode_t mode = 0) {
    std::string why;
    switch (refusal) {
        case TargetRefusal::contactFile:
            why = "它就是联系人文件" + inQuotes(shown) + "，写入会毁掉其中的联系人。";
            break;
        case TargetRefusal::journal:
            why = "它是联系人文件" + inQuotes(shown) + "的日志文件，中断的修改要靠它恢复。";
            break;
        case TargetRefusal::temporaryFile:
            why = "它是本程序建立联系人文件" + inQuotes(shown) + "时用的临时文件。";
            break;
        case TargetRefusal::inputFile:
            why = "它就是要读取的文件" + inQuotes(shown) + "。";
            break;
        case TargetRefusal::notRegularFile:
            why = std::string("它是") + kindOf(mode) + "，不是普通文件。";
            break;
        case TargetRefusal::recordFile:
            why = "它是本程序的联系人文件，写入会毁掉其中的联系人。";
            break;
        case TargetRefusal::none:
            return {};
    }
    const char* advice = standardOutput ? "请把输出重定向到别的文件。"
                         : refusal == TargetRefusal::notRegularFile
                             ? "请给出一个普通文件的名字；要写到标准输出请用“-”。"
                             : "请换一个文件名。";
    return {refusal, "不能写入" + subject + "：" + why + advice, ""};
}

}  // namespace

TargetVerdict checkOutputPath(const std::string& contactFile, const std::string& target,
                              std::span<const std::string> inputs) {
    const Guard guard = guardFor(contactFile, inputs);
    const std::string subject = inQuotes(target);
    const std::string names[] = {nameOf(target), fileBehind(target)};
    struct stat status {};
    const bool exists = ::stat(target.c_str(), &status) == 0;
    for (const Guarded& file : guard.files) {
        const bool sameName =
            !file.name.empty() && (file.name == names[0] || file.name == names[1]);
        const bool sameFile = exists && file.id && *file.id == idOf(status);
        if (sameName || sameFile) {
            return refused(file.refusal, subject, file.shown, false);
        }
    }
    for (const std::string& name : names) {
        const fs::path path(name);
        for (const std::string& contactName : guard.contactNames) {
            if (path.parent_path() == fs::path(contactName).parent_path() &&
                contacts::isTemporaryFileName(path.filename().string(), contactName)) {
                return refused(TargetRefusal::temporaryFile, subject, contactFile, false);
            }
        }
    }
    if (exists && !S_ISREG(status.st_mode)) {
        return refused(TargetRefusal::notRegularFile, subject, target, false, status.st_mode);
    }
    if (exists && fileHasOurHeader(target, idOf(status))) {
        return refused(TargetRefusal::recordFile, subject, target, false);
    }
    return {TargetRefusal::none, "", names[1]};
}

TargetVerdict checkStandardOutput(const std::string& contactFile,
                                  std::span<const std::string> inputs, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};  // a pipe, a terminal, /dev/null: nothing of ours is there to destroy
    }
    const std::string subject = "标准输出";
    for (const Guarded& file : guardFor(contactFile, inputs).files) {
        if (file.id && *file.id == idOf(status)) {
            return refused(file.refusal, subject, file.shown, true);
        }
    }
    // Standard output is seldom open for reading: the same file again through /proc when not.
    bool ours = hasOurHeader(fd);
    if (!ours) {
        ours = fileHasOurHeader("/proc/self/fd/" + std::to_string(fd), idOf(status));
    }
    return ours ? refused(TargetRefusal::recordFile, subject, "", true) : TargetVerdict{};
}

}  // namespace exchange
