// The copies in backups/: made through the connection that holds the file, so nobody can change
// it meanwhile; built under a locked temporary name (as a creation builds its file) and linked
// into place once synced; and brought back through the same connection, in one transaction.
#include "contacts/record_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "contacts/failure_text.h"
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
    std::string stamp;  // "YYYYMMDD-HHMMSS"
    long counter = 1;   // the n-th copy made in that second
};

// "<stem>-YYYYMMDD-HHMMSS[-n]-<cause>.edb", and nothing else.
bool parseCopyName(std::string_view name, const std::string& stem, NamedCopy& named) {
    if (!name.starts_with(stem + "-") || !name.ends_with(".edb")) {
        return false;
    }
    name.remove_prefix(stem.size() + 1);
    name.remove_suffix(4);
    if (!digitsAt(name, 0, 8) || name.size() < 16 || name[8] != '-' || !digitsAt(name, 9, 6) ||
        name[15] != '-') {
        return false;
    }
    named.stamp = std::string(name.substr(0, 15));
    name.remove_prefix(16);
    named.counter = 1;
    std::size_t digits = 0;
    while (digitsAt(name, digits, 1)) {
        ++digits;
    }
    if (digits > 0 && digits < 6 && name.size() > digits && name[digits] == '-') {
        named.counter = std::stol(std::string(name.substr(0, digits)));
        name.remove_prefix(digits + 1);
    }
    if (!isCause(name)) {
        return false;
    }
    const std::string& s = named.stamp;
    named.copy.cause = std::string(name);
    named.copy.time = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " +
                      s.substr(9, 2) + ":" + s.substr(11, 2) + ":" + s.substr(13, 2);
    return true;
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
            copies.push_back(std::move(named));
        }
    }
    std::sort(copies.begin(), copies.end(), [](const NamedCopy& a, const NamedCopy& b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.counter > b.counter;
    });
    return copies;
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

// Puts the finished copy under the first free name; answers 0 or the error.
int linkIntoPlace(const std::string& partial, const std::string& folder, const std::string& stem,
                  std::string_view cause, std::string& madePath) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    long counter = 1;
    for (const NamedCopy& named : namedCopies(folder, stem)) {
        if (named.stamp == stamp) {
            counter = std::max(counter, named.counter + 1);
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt, ++counter) {
        madePath = folder + "/" + stem + "-" + stamp +
                   (counter > 1 ? "-" + std::to_string(counter) : std::string()) + "-" +
                   std::string(cause) + ".edb";
        if (calls().link(partial.c_str(), madePath.c_str()) == 0) {
            return 0;
        }
        int error = errno;
        if (error == EPERM || error == EOPNOTSUPP) {
            // A file system without hard links: renaming without replacing is just as atomic.
            error = calls().renameNoReplace(partial.c_str(), madePath.c_str()) == 0 ? 0 : errno;
        }
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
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
    if (cause == "sync") {
        return "同步删除前";
    }
    return "手动";
}

bool backupRecordFile(sqlite3* db, std::string_view cause, std::string& madePath,
                      EngineError& error, const std::string& keep) {
    const char* name = sqlite3_db_filename(db, "main");
    if (name == nullptr || *name == '\0') {
        error = {ErrorKind::refused, "无法留下副本：没有打开的联系人文件。"};
        return false;
    }
    if (!isCause(cause)) {
        error = {ErrorKind::refused, "无法留下副本：不明的原因" + inQuotes(cause) + "。"};
        return false;
    }
    const std::string contactFile = name;
    const std::string folder = backupDirectoryOf(contactFile);
    const std::string stem = stemOf(contactFile);
    const std::string leadIn = "无法在文件夹" + inQuotes(folder) + "中留下副本。";
    if (const int made = makeFolder(folder); made != 0) {
        error = systemFailure(leadIn, made);
        return false;
    }
    // Partial copies are "<name>.new-<pid>-<n>" there, locked while they are built: those of a
    // copy that was ended go now.
    const std::string base = folder + "/" + std::filesystem::path(contactFile).filename().string();
    removeStaleTemporaryFiles(base);
    std::string partial;
    const int fd = reserveTemporaryFile(partial, base);
    if (fd < 0) {
        error = systemFailure(leadIn, errno);
        return false;
    }
    bool made = copyInto(db, partial, leadIn, error);
    if (made && calls().fsync(fd) != 0) {
        error = systemFailure(leadIn, errno);
        made = false;
    }
    if (made) {
        const int linkError = linkIntoPlace(partial, folder, stem, cause, madePath);
        if (linkError != 0) {
            error = systemFailure(leadIn, linkError);
            made = false;
        }
    }
    calls().unlink(partial.c_str());
    calls().unlink((partial + "-journal").c_str());
    if (const int syncError = syncDirectory(folder); made && syncError != 0) {
        calls().unlink(madePath.c_str());
        error = systemFailure(leadIn, syncError);
        made = false;
    }
    calls().close(fd);
    if (!made) {
        madePath.clear();
        return false;
    }
    const std::vector<NamedCopy> copies = namedCopies(folder, stem);
    for (std::size_t k = keptBackupCount; k < copies.size(); ++k) {
        std::error_code failed;
        if (keep.empty() || !std::filesystem::equivalent(copies[k].copy.path, keep, failed)) {
            calls().unlink(copies[k].copy.path.c_str());
        }
    }
    return true;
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
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, "无法留下副本：没有打开的联系人文件。"};
        return false;
    }
    // Its pages would carry the open import's rows.
    if (impl_->refuseDuringImport()) {
        return false;
    }
    return backupRecordFile(impl_->file->db.get(), cause, madePath, impl_->error);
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

bool RecordEngine::changesSinceCopy(const std::string& copyPath, Discarded& discarded) {
    discarded = {};
    sqlite::Database copyDb;
    std::vector<FieldInfo> copyFields;
    if (!openCopyBeside(*impl_, copyPath, copyDb, copyFields)) {
        return false;
    }
    // Both in file order, side by side: a rowid on one side only is a record added or removed.
    const int ours = impl_->file->fieldCount();
    const int theirs = static_cast<int>(copyFields.size());
    sqlite::Statement now;
    sqlite::Statement then;
    const int rcNow = now.prepare(impl_->file->db.get(), "SELECT rowid, " + recordColumnList(ours) +
                                                             " FROM records ORDER BY rowid");
    const int rcThen = then.prepare(
        copyDb.get(), "SELECT rowid, " + recordColumnList(theirs) + " FROM records ORDER BY rowid");
    if (rcNow != SQLITE_OK || rcThen != SQLITE_OK) {
        impl_->error = rcNow != SQLITE_OK
                           ? sqlite::errorOf("无法读取联系人文件。", impl_->file->db.get())
                           : openFailure(rcThen, copyDb.get(), copyPath);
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
        impl_->error = sqlite::errorOf("无法读取联系人文件。", impl_->file->db.get());
        return false;
    }
    if (stepThen != SQLITE_DONE) {
        impl_->error = openFailure(stepThen, copyDb.get(), copyPath);
        return false;
    }
    return true;
}

bool RecordEngine::restoreFromCopy(const std::string& copyPath, std::string& madePath) {
    madePath.clear();
    sqlite::Database copyDb;
    std::vector<FieldInfo> copyFields;
    if (!openCopyBeside(*impl_, copyPath, copyDb, copyFields)) {
        return false;
    }
    sqlite3* db = impl_->file->db.get();
    if (!backupRecordFile(db, "restore", madePath, impl_->error, copyPath)) {
        impl_->error.text = "恢复前" + impl_->error.text;
        return false;
    }
    // The copy's pages replace the file's in one write transaction through the file's own
    // journal: an end at any moment leaves the file as it was or wholly restored.
    const std::string leadIn = "无法恢复副本" + inQuotes(copyPath) + "。";
    sqlite3_backup* backup = sqlite3_backup_init(db, "main", copyDb.get(), "main");
    if (backup == nullptr) {
        impl_->error = sqlite::errorOf(leadIn, db);
        return false;
    }
    const int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        impl_->error = sqlite::errorOf(leadIn, db);
        return false;
    }
    // The open file's statements and counts are those of the content replaced.
    closeFile();
    return true;
}

}  // namespace contacts
