// The copies' names: numbered in the order made, the time in UTC for people, and what is kept.
#include "contacts/backup_names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "contacts/record_file.h"
#include "contacts/record_file_system_calls.h"

namespace contacts {

namespace {

CreationSystemCalls& calls() {
    return creationSystemCalls();
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    return text.size() >= at + count &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::string digitsOf(std::string_view& name) {
    std::size_t digits = 0;
    while (digitsAt(name, digits, 1)) {
        ++digits;
    }
    std::string taken(name.substr(0, digits));
    name.remove_prefix(digits);
    return taken;
}

// "YYYYMMDD-HHMMSS" as people read it.
std::string readableTime(const std::string& s) {
    return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(9, 2) +
           ":" + s.substr(11, 2) + ":" + s.substr(13, 2);
}

// "YYYYMMDD-HHMMSS" in UTC, shown in the local time of now.
std::string localTimeOf(const std::string& utc) {
    std::tm parts{};
    parts.tm_year = std::stoi(utc.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(utc.substr(4, 2)) - 1;
    parts.tm_mday = std::stoi(utc.substr(6, 2));
    parts.tm_hour = std::stoi(utc.substr(9, 2));
    parts.tm_min = std::stoi(utc.substr(11, 2));
    parts.tm_sec = std::stoi(utc.substr(13, 2));
    const std::time_t when = ::timegm(&parts);
    std::tm local{};
    char text[32];
    ::localtime_r(&when, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool isStamp(std::string_view text) {
    return digitsAt(text, 0, 8) && text.size() >= 15 && text[8] == '-' && digitsAt(text, 9, 6);
}

// "<number>-YYYYMMDD-HHMMSSZ-<cause>" or the older "YYYYMMDD-HHMMSS[-n]-<cause>", the stem
// and ".edb" taken off already.
bool parseCopyStem(std::string_view name, NamedCopy& named) {
    std::string_view numbered = name;
    const std::string sequence = digitsOf(numbered);
    if (!sequence.empty() && sequence.size() <= 18 && numbered.starts_with("-") &&
        isStamp(numbered.substr(1)) && numbered.substr(16).starts_with("Z-")) {
        named.copy.sequence = std::stoll(sequence);
        named.copy.time = localTimeOf(std::string(numbered.substr(1, 15)));
        named.copy.cause = std::string(numbered.substr(18));
        return isCause(named.copy.cause);
    }
    if (!isStamp(name) || name.size() < 16 || name[15] != '-') {
        return false;
    }
    named.stamp = std::string(name.substr(0, 15));
    name.remove_prefix(16);
    named.counter = 1;
    std::string_view rest = name;
    if (const std::string counter = digitsOf(rest);
        !counter.empty() && counter.size() < 6 && rest.starts_with("-")) {
        named.counter = std::stol(counter);
        name = rest.substr(1);
    }
    named.copy.cause = std::string(name);
    named.copy.time = readableTime(named.stamp);
    return isCause(name);
}

// "<stem>-...-<cause>.edb", and nothing else.
bool parseCopyName(std::string_view name, const std::string& stem, NamedCopy& named) {
    if (!name.starts_with(stem + "-") || !name.ends_with(".edb")) {
        return false;
    }
    name.remove_prefix(stem.size() + 1);
    name.remove_suffix(4);
    return parseCopyStem(name, named);
}

// Numbered copies by their number, then those of older builds by their time.
bool newerThan(const NamedCopy& a, const NamedCopy& b) {
    if (a.copy.sequence != b.copy.sequence) {
        return a.copy.sequence > b.copy.sequence;
    }
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.counter > b.counter;
}

BackupClock backupClock = nullptr;

std::time_t now() {
    return backupClock != nullptr ? backupClock() : std::time(nullptr);
}

// A hard link from the finished file to its name; answers 0 or the error.
int linkName(const std::string& from, const std::string& to) {
    if (calls().link(from.c_str(), to.c_str()) == 0) {
        return 0;
    }
    const int error = errno;
    if (error == EPERM || error == EOPNOTSUPP) {
        // A file system without hard links: renaming without replacing is just as atomic.
        return calls().renameNoReplace(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    return error;
}

// Whether two copies hold the same: byte for byte but the change counter and the version it is
// valid for, which each copy's own writing sets.
bool sameContent(const std::string& a, const std::string& b) {
    std::error_code failed;
    if (std::filesystem::file_size(a, failed) != std::filesystem::file_size(b, failed) || failed) {
        return false;
    }
    std::ifstream one(a, std::ios::binary);
    std::ifstream two(b, std::ios::binary);
    std::vector<char> left(64 * 1024);
    std::vector<char> right(left.size());
    for (std::size_t offset = 0; one && two; offset += left.size()) {
        one.read(left.data(), static_cast<std::streamsize>(left.size()));
        two.read(right.data(), static_cast<std::streamsize>(right.size()));
        if (one.gcount() != two.gcount()) {
            return false;
        }
        if (offset == 0 && one.gcount() >= 100) {
            for (const std::size_t field : {24, 92}) {
                std::memset(left.data() + field, 0, 4);
                std::memset(right.data() + field, 0, 4);
            }
        }
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(one.gcount())) != 0) {
            return false;
        }
    }
    return one.eof() && two.eof();
}

void removeCopy(const BackupCopy& copy) {
    calls().unlink(copy.path.c_str());
    if (!copy.journal.empty()) {
        calls().unlink(copy.journal.c_str());
    }
}

}  // namespace

// "ming" for "ming.edb": the start of every copy's name.
std::string stemOf(const std::string& contactFile) {
    std::string name = std::filesystem::path(contactFile).filename().string();
    if (name.size() > 4 && name.ends_with(".edb")) {
        name.resize(name.size() - 4);
    }
    return name;
}

bool isCause(std::string_view word) {
    return std::find(std::begin(backupCauses), std::end(backupCauses), word) !=
           std::end(backupCauses);
}

// The journal a copy of cause "journal" was made with, beside it.
std::string journalOfCopy(const std::string& copyPath) {
    return copyPath + ".journal";
}

std::vector<NamedCopy> namedCopies(const std::string& folder, const std::string& stem) {
    std::vector<NamedCopy> copies;
    std::error_code failed;
    for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end;
         it.increment(failed)) {
        NamedCopy named;
        std::error_code notFile;
        if (parseCopyName(it->path().filename().string(), stem, named) &&
            it->is_regular_file(notFile)) {
            named.copy.path = it->path().string();
            if (named.copy.cause == "journal") {
                named.copy.journal = journalOfCopy(named.copy.path);
            }
            copies.push_back(std::move(named));
        }
    }
    std::sort(copies.begin(), copies.end(), newerThan);
    return copies;
}

// Puts the finished copy (and its journal, when there is one, first) under the next number;
// answers 0 or the error.
int linkIntoPlace(const std::string& partial, const std::string& journalPartial,
                  const std::string& folder, const std::string& stem, std::string_view cause,
                  std::string& madePath) {
    const std::time_t made = now();
    std::tm utc{};
    ::gmtime_r(&made, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    std::int64_t sequence = 1;
    for (const NamedCopy& named : namedCopies(folder, stem)) {
        sequence = std::max(sequence, named.copy.sequence + 1);
    }
    for (int attempt = 0; attempt < 100; ++attempt, ++sequence) {
        char number[32];
        std::snprintf(number, sizeof number, "%06lld", static_cast<long long>(sequence));
        madePath =
            folder + "/" + stem + "-" + number + "-" + stamp + "Z-" + std::string(cause) + ".edb";
        int error = journalPartial.empty() ? 0 : linkName(journalPartial, journalOfCopy(madePath));
        if (error == 0) {
            error = linkName(partial, madePath);
            if (error != 0 && !journalPartial.empty()) {
                calls().unlink(journalOfCopy(madePath).c_str());
            }
        }
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

// The newest copy, when the one just built at partial holds the same, stands for it; renamed
// for this cause when that one keeps it longer. False when there is none such.
bool reuseNewest(const std::string& partial, const std::vector<NamedCopy>& copies,
                 std::string_view cause, std::string& madePath) {
    if (copies.empty() || !copies.front().copy.journal.empty() ||
        !sameContent(partial, copies.front().copy.path)) {
        return false;
    }
    const BackupCopy& newest = copies.front().copy;
    madePath = newest.path;
    if (backupKindOf(cause) == BackupKind::beforeRemoval &&
        backupKindOf(newest.cause) == BackupKind::ordinary) {
        const std::string renamed =
            newest.path.substr(0, newest.path.size() - newest.cause.size() - 4) +
            std::string(cause) + ".edb";
        if (calls().renameNoReplace(newest.path.c_str(), renamed.c_str()) == 0) {
            madePath = renamed;
        }
    }
    return true;
}

// The newest kept, and besides them the newest of those taken before removing contacts.
void removeOldCopies(const std::string& folder, const std::string& stem, const std::string& keep) {
    const std::vector<NamedCopy> copies = namedCopies(folder, stem);
    std::size_t removalsKept = 0;
    for (std::size_t k = keptBackupCount; k < copies.size(); ++k) {
        const BackupCopy& copy = copies[k].copy;
        if (backupKindOf(copy.cause) == BackupKind::beforeRemoval &&
            removalsKept < keptRemovalBackupCount) {
            ++removalsKept;
            continue;
        }
        std::error_code failed;
        if (keep.empty() || !std::filesystem::equivalent(copy.path, keep, failed)) {
            removeCopy(copy);
        }
    }
}

std::vector<BackupCopy> listBackups(const std::string& contactFile) {
    std::error_code failed;
    std::filesystem::path file = std::filesystem::weakly_canonical(contactFile, failed);
    if (failed) {
        file = contactFile;
    }
    std::vector<BackupCopy> copies;
    for (NamedCopy& named : namedCopies(backupDirectoryOf(file.string()), stemOf(file.string()))) {
        copies.push_back(std::move(named.copy));
    }
    return copies;
}

namespace {

// Each cause: what the person reads of it, and whether the step after it removes contacts.
struct CauseInfo {
    std::string_view cause;
    std::string_view text;
    BackupKind kind;
};
constexpr CauseInfo causeTable[] = {
    {"import", "导入前", BackupKind::ordinary},
    {"upgrade", "升级格式前", BackupKind::ordinary},
    {"remove-data", "删除数据前", BackupKind::beforeRemoval},
    {"restore", "恢复副本前", BackupKind::beforeRemoval},
    {"manual", "手动", BackupKind::ordinary},
    {"merge", "合并前", BackupKind::beforeRemoval},
    {"server-deletion", "按服务器删除前", BackupKind::beforeRemoval},
    {"journal", "撤销未完成的修改前，连同日志", BackupKind::beforeRemoval},
};

const CauseInfo& infoOf(std::string_view cause) {
    for (const CauseInfo& info : causeTable) {
        if (info.cause == cause) {
            return info;
        }
    }
    return causeTable[4];  // "manual"
}

}  // namespace

std::string_view backupCauseText(std::string_view cause) {
    return infoOf(cause).text;
}

BackupKind backupKindOf(std::string_view cause) {
    return infoOf(cause).kind;
}

void setBackupClock(BackupClock clock) {
    backupClock = clock;
}

}  // namespace contacts
