// The copies in backups/: made through the connection that holds the file, so nobody can change
// it meanwhile; built under a locked temporary name (as a creation builds its file) and linked
// into place once synced; and brought back through the same connection, in one transaction.
#include "contacts/record_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include "contacts/failure_text.h"
#include "contacts/journal_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/record_file_system_calls.h"
#include "contacts/sqlite_statement.h"

namespace contacts {

namespace {

CreationSystemCalls& calls() {
    return creationSystemCalls();
}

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

bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    return text.size() >= at + count &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

struct NamedCopy {
    BackupCopy copy;
    std::string stamp;  // older names: "YYYYMMDD-HHMMSS", the local time
    long counter = 1;   // older names: the n-th copy made in that second
};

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

BackupClock backupClock = nullptr;

std::time_t now() {
    return backupClock != nullptr ? backupClock() : std::time(nullptr);
}

// The folder, made if it is not there yet, and its name made durable in its parent.
int makeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) {
        return syncDirectory(directoryOf(folder));
    }
    if (errno != EEXIST) {
        return errno;
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return errno;
    }
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

// Page by page into the empty file at partial. No journal: a copy broken off is never used.
bool copyInto(sqlite3* source, const std::string& partial, const std::string& leadIn,
              EngineError& error) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    sqlite::Database copy(raw);
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(copy.get(), "PRAGMA journal_mode = OFF");
    }
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(copy.get(), "PRAGMA synchronous = OFF");
    }
    if (rc != SQLITE_OK) {
        error = sqlite::errorOf(leadIn, copy.get());
        return false;
    }
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source, "main");
    if (backup == nullptr) {
        error = sqlite::errorOf(leadIn, copy.get());
        return false;
    }
    rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        // The source's failure, when it was the source that failed, is on its connection.
        error =
            sqlite::errorOf(leadIn, sqlite3_errcode(copy.get()) != SQLITE_OK ? copy.get() : source);
        return false;
    }
    if (sqlite3_close(copy.release()) != SQLITE_OK) {
        error = systemFailure(leadIn, EIO);
        return false;
    }
    return true;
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

void removeCopy(const BackupCopy& copy) {
    calls().unlink(copy.path.c_str());
    if (!copy.journal.empty()) {
        calls().unlink(copy.journal.c_str());
    }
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

// A copy of ours, checked as the engine checks a file at open, and whole; read-only, inside one
// read transaction held until the connection closes.
bool openCopy(const std::string& path, sqlite::Database& db, std::vector<FieldInfo>& fields,
              EngineError& error) {
    if (!openSnapshot(path, db, fields, error)) {
        return false;
    }
    sqlite::Statement check;
    int checkRc = check.prepare(db.get(), "PRAGMA quick_check(1)");
    if (checkRc == SQLITE_OK) {
        checkRc = check.step();
    }
    if (checkRc != SQLITE_ROW) {
        error = openFailure(checkRc, db.get(), path);
        return false;
    }
    if (check.columnText(0) != "ok") {
        error = {ErrorKind::damaged, "副本" + inQuotes(path) + "已损坏，不能用来恢复。"};
        return false;
    }
    return true;
}

bool sameRow(const sqlite::Statement& a, const sqlite::Statement& b, int columns) {
    for (int column = 1; column <= columns; ++column) {
        if (a.columnType(column) != b.columnType(column) ||
            a.columnTextView(column) != b.columnTextView(column)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string backupDirectoryOf(const std::string& contactFile) {
    return directoryOf(contactFile) + "/backups";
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

std::string_view backupCauseText(std::string_view cause) {
    if (cause == "import") {
        return "导入前";
    }
    if (cause == "upgrade") {
        return "升级格式前";
    }
    if (cause == "remove-data") {
        return "删除数据前";
    }
    if (cause == "restore") {
        return "恢复副本前";
    }
    if (cause == "merge") {
        return "合并前";
    }
    if (cause == "server-deletion") {
        return "按服务器删除前";
    }
    if (cause == "journal") {
        return "撤销未完成的修改前，连同日志";
    }
    return "手动";
}

namespace {

// Where a copy of a contact file goes, and what its failures begin with.
struct CopyPlace {
    std::string folder;
    std::string stem;
    std::string leadIn;
    std::string base;  // "<folder>/<file name>": the start of the partial files' names
};

// The folder made; partial copies are "<name>.new-<pid>-<n>" there, locked while they are
// built: those of a copy that was ended go now.
bool prepareCopy(const std::string& contactFile, CopyPlace& place, EngineError& error) {
    place.folder = backupDirectoryOf(contactFile);
    place.stem = stemOf(contactFile);
    place.leadIn = "无法在文件夹" + inQuotes(place.folder) + "中留下副本。";
    place.base = place.folder + "/" + std::filesystem::path(contactFile).filename().string();
    if (const int made = makeFolder(place.folder); made != 0) {
        error = systemFailure(place.leadIn, made);
        return false;
    }
    removeStaleTemporaryFiles(place.base);
    return true;
}

// One partial file of a copy, reserved and locked while it is built.
struct Partial {
    std::string path;
    int fd = -1;
};

bool reservePartial(const CopyPlace& place, Partial& partial, EngineError& error) {
    partial.fd = reserveTemporaryFile(partial.path, place.base);
    if (partial.fd < 0) {
        error = systemFailure(place.leadIn, errno);
        return false;
    }
    return true;
}

bool syncPartial(const CopyPlace& place, const Partial& partial, EngineError& error) {
    if (partial.fd >= 0 && calls().fsync(partial.fd) != 0) {
        error = systemFailure(place.leadIn, errno);
        return false;
    }
    return true;
}

void removePartial(const Partial& partial) {
    if (partial.fd >= 0) {
        calls().unlink(partial.path.c_str());
        calls().unlink((partial.path + "-journal").c_str());
    }
}

void closePartial(const Partial& partial) {
    if (partial.fd >= 0) {
        calls().close(partial.fd);
    }
}

// The finished partials, when made, linked under the copy's name; the partials removed and the
// folder synced whatever happened. False with error when there is no copy.
bool placeCopy(const CopyPlace& place, bool made, const Partial& partial, const Partial& journal,
               std::string_view cause, std::string& madePath, EngineError& error) {
    if (made) {
        const int linkError = linkIntoPlace(partial.path, journal.fd >= 0 ? journal.path : "",
                                            place.folder, place.stem, cause, madePath);
        if (linkError != 0) {
            error = systemFailure(place.leadIn, linkError);
            made = false;
        }
    }
    removePartial(partial);
    removePartial(journal);
    if (const int syncError = syncDirectory(place.folder); made && syncError != 0) {
        calls().unlink(madePath.c_str());
        if (journal.fd >= 0) {
            calls().unlink(journalOfCopy(madePath).c_str());
        }
        error = systemFailure(place.leadIn, syncError);
        made = false;
    }
    closePartial(partial);
    closePartial(journal);
    if (!made) {
        madePath.clear();
    }
    return made;
}

}  // namespace

BackupKind backupKindOf(std::string_view cause) {
    for (const std::string_view removes :
         {"remove-data", "restore", "merge", "server-deletion", "journal"}) {
        if (cause == removes) {
            return BackupKind::beforeRemoval;
        }
    }
    return BackupKind::ordinary;
}

void setBackupClock(BackupClock clock) {
    backupClock = clock;
}

bool backupRecordFile(sqlite3* db, std::string_view cause, std::string& madePath,
                      EngineError& error, const std::string& keep, bool* madeNow) {
    if (madeNow != nullptr) {
        *madeNow = false;
    }
    const char* name = sqlite3_db_filename(db, "main");
    if (name == nullptr || *name == '\0') {
        error = {ErrorKind::refused, "无法留下副本：没有打开的联系人文件。"};
        return false;
    }
    if (!isCause(cause)) {
        error = {ErrorKind::refused, "无法留下副本：不明的原因" + inQuotes(cause) + "。"};
        return false;
    }
    CopyPlace place;
    Partial partial;
    if (!prepareCopy(name, place, error) || !reservePartial(place, partial, error)) {
        return false;
    }
    const bool made =
        copyInto(db, partial.path, place.leadIn, error) && syncPartial(place, partial, error);
    if (made && reuseNewest(partial.path, namedCopies(place.folder, place.stem), cause, madePath)) {
        removePartial(partial);
        closePartial(partial);
        return true;
    }
    if (!placeCopy(place, made, partial, {}, cause, madePath, error)) {
        return false;
    }
    if (madeNow != nullptr) {
        *madeNow = true;
    }
    removeOldCopies(place.folder, place.stem, keep);
    return true;
}

bool backupBeforeRollback(sqlite3* db, std::string& madePath, EngineError& error) {
    madePath.clear();
    if (!hasHotJournal(db)) {
        return true;
    }
    const char* name = sqlite3_db_filename(db, "main");
    const std::string contactFile = name;
    const std::string journalFile = sqlite3_filename_journal(name);
    CopyPlace place;
    Partial partial;
    Partial journal;
    if (!prepareCopy(contactFile, place, error) || !reservePartial(place, partial, error)) {
        return false;
    }
    bool made = reservePartial(place, journal, error);
    for (const auto& [from, into] : {std::pair{&contactFile, &partial}, {&journalFile, &journal}}) {
        const int copyError = made ? copyFileBytes(*from, into->fd) : 0;
        if (copyError != 0) {
            error = systemFailure(place.leadIn, copyError);
            made = false;
        }
        made = made && syncPartial(place, *into, error);
    }
    if (!placeCopy(place, made, partial, journal, "journal", madePath, error)) {
        return false;
    }
    removeOldCopies(place.folder, place.stem, {});
    return true;
}

bool discardBackup(const std::string& copyPath) {
    const bool removed = calls().unlink(copyPath.c_str()) == 0;
    if (copyPath.ends_with("-journal.edb")) {
        calls().unlink(journalOfCopy(copyPath).c_str());
    }
    return removed && syncDirectory(directoryOf(copyPath)) == 0;
}

std::int64_t backupRecordCount(const std::string& copyPath) {
    sqlite::Database db;
    std::vector<FieldInfo> fields;
    EngineError error;
    std::int64_t count = -1;
    int rc = SQLITE_OK;
    if (!openCopy(copyPath, db, fields, error) ||
        !pragmaInt(db.get(), "SELECT count(*) FROM records", count, rc)) {
        return -1;
    }
    return count;
}

bool RecordEngine::backupFile(std::string_view cause, std::string& madePath) {
    bool madeNow = false;
    return backupFile(cause, madePath, madeNow);
}

bool RecordEngine::backupFile(std::string_view cause, std::string& madePath, bool& madeNow) {
    madeNow = false;
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, "无法留下副本：没有打开的联系人文件。"};
        return false;
    }
    // Its pages would carry the open import's rows.
    if (impl_->refuseDuringImport()) {
        return false;
    }
    return backupRecordFile(impl_->file->db.get(), cause, madePath, impl_->error, {}, &madeNow);
}

namespace {

// A copy to compare with or restore, beside the engine's open file; false with the engine's
// error set.
bool openCopyBeside(RecordEngine::Impl& impl, const std::string& copyPath, sqlite::Database& copyDb,
                    std::vector<FieldInfo>& copyFields) {
    if (!impl.file) {
        impl.error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    if (impl.refuseDuringImport()) {
        return false;
    }
    return openCopy(copyPath, copyDb, copyFields, impl.error);
}

}  // namespace

namespace {

// Both files' records in file order, side by side: a rowid on one side only is a record added
// or removed. False with the engine's error set when either could not be read.
bool compareRecords(RecordEngine::Impl& impl, sqlite3* copyDb, int copyFieldCount,
                    const std::string& copyPath, RecordEngine::Discarded& discarded) {
    discarded = {};
    const int ours = impl.file->fieldCount();
    const int theirs = copyFieldCount;
    sqlite::Statement now;
    sqlite::Statement then;
    const int rcNow = now.prepare(impl.file->db.get(), "SELECT rowid, " + recordColumnList(ours) +
                                                           " FROM records ORDER BY rowid");
    const int rcThen = then.prepare(
        copyDb, "SELECT rowid, " + recordColumnList(theirs) + " FROM records ORDER BY rowid");
    if (rcNow != SQLITE_OK || rcThen != SQLITE_OK) {
        impl.error = rcNow != SQLITE_OK
                         ? sqlite::errorOf("无法读取联系人文件。", impl.file->db.get())
                         : openFailure(rcThen, copyDb, copyPath);
        return false;
    }
    int stepNow = now.step();
    int stepThen = then.step();
    while (stepNow == SQLITE_ROW || stepThen == SQLITE_ROW) {
        const std::int64_t rowNow = stepNow == SQLITE_ROW ? now.columnInt64(0) : INT64_MAX;
        const std::int64_t rowThen = stepThen == SQLITE_ROW ? then.columnInt64(0) : INT64_MAX;
        if (rowNow < rowThen) {
            ++discarded.added;
            stepNow = now.step();
        } else if (rowThen < rowNow) {
            ++discarded.removed;
            stepThen = then.step();
        } else {
            if (ours != theirs || !sameRow(now, then, ours)) {
                ++discarded.changed;
            }
            stepNow = now.step();
            stepThen = then.step();
        }
    }
    if (stepNow != SQLITE_DONE) {
        impl.error = sqlite::errorOf("无法读取联系人文件。", impl.file->db.get());
        return false;
    }
    if (stepThen != SQLITE_DONE) {
        impl.error = openFailure(stepThen, copyDb, copyPath);
        return false;
    }
    return true;
}

constexpr const char* unchangedText = "联系人文件没有改变。";

// A restore whose writing failed: the file asked what it holds, as every change is. A journal
// still hot guards the old content, which the next read brings back; else the file holds the
// copy's records or its own. Restored, or not known, the file is closed: its statements and
// counts may be those of the content replaced.
bool settleFailedRestore(RecordEngine::Impl& impl, sqlite3* copyDb, int copyFieldCount,
                         const std::string& copyPath, const std::string& leadIn) {
    const SqliteFailure failure = impl.lastFailure();
    sqlite3* db = impl.file->db.get();
    if (sqlite3_get_autocommit(db) == 0) {
        sqlite::execute(db, "ROLLBACK");
    }
    if (hasHotJournal(db)) {
        // Rolled back now, through the lock this connection holds, if the disk lets it.
        sqlite::execute(db, "SELECT count(*) FROM sqlite_schema");
    } else {
        RecordEngine::Discarded left;
        if (!compareRecords(impl, copyDb, copyFieldCount, copyPath, left)) {
            impl.error = sqliteFailure("不能确定副本" + inQuotes(copyPath) + "是否已经恢复：",
                                       failure.code, failure.systemError, failure.message.c_str());
            impl.error.text += "请检查磁盘，再打开联系人文件看一看。";
            impl.file.reset();
            return false;
        }
        if (left.added + left.changed + left.removed == 0) {
            impl.warning = sqliteFailureText("联系人文件已经恢复，但磁盘报告了错误：", failure.code,
                                             failure.systemError, failure.message.c_str()) +
                           "请检查磁盘，并尽快备份联系人文件。";
            impl.file.reset();
            return true;
        }
    }
    impl.error = sqliteFailure(leadIn, failure.code, failure.systemError, failure.message.c_str());
    impl.error.text += unchangedText;
    return false;
}

}  // namespace

bool RecordEngine::changesSinceCopy(const std::string& copyPath, Discarded& discarded) {
    discarded = {};
    sqlite::Database copyDb;
    std::vector<FieldInfo> copyFields;
    if (!openCopyBeside(*impl_, copyPath, copyDb, copyFields)) {
        return false;
    }
    return compareRecords(*impl_, copyDb.get(), static_cast<int>(copyFields.size()), copyPath,
                          discarded);
}

bool RecordEngine::restoreFromCopy(const std::string& copyPath, std::string& madePath,
                                   const std::string& keep) {
    madePath.clear();
    impl_->warning.clear();
    sqlite::Database copyDb;
    std::vector<FieldInfo> copyFields;
    if (!openCopyBeside(*impl_, copyPath, copyDb, copyFields)) {
        impl_->error.text += unchangedText;
        return false;
    }
    sqlite3* db = impl_->file->db.get();
    if (!backupRecordFile(db, "restore", madePath, impl_->error, keep.empty() ? copyPath : keep)) {
        impl_->error.text = "恢复前" + impl_->error.text + unchangedText;
        return false;
    }
    // The copy's pages replace the file's in one write transaction through the file's own
    // journal: an end at any moment leaves the file as it was or wholly restored.
    const std::string leadIn = "无法恢复副本" + inQuotes(copyPath) + "。";
    sqlite3_backup* backup = sqlite3_backup_init(db, "main", copyDb.get(), "main");
    if (backup == nullptr) {
        impl_->error = sqlite::errorOf(leadIn, db);
        impl_->error.text += unchangedText;
        return false;
    }
    const int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        return settleFailedRestore(*impl_, copyDb.get(), static_cast<int>(copyFields.size()),
                                   copyPath, leadIn);
    }
    // The open file's statements and counts are those of the content replaced.
    closeFile();
    return true;
}

}  // namespace contacts
