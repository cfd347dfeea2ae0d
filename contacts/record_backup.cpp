// The copies in backups/: made through the connection that holds the file, so nobody can change
// it meanwhile (or byte for byte, with its journal, before SQLite reads it), built under a locked
// temporary name (as a creation builds its file) and linked into place once synced.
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

#include "contacts/backup_names.h"
#include "contacts/failure_text.h"
#include "contacts/journal_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/record_file_privacy.h"
#include "contacts/record_file_system_calls.h"
#include "contacts/sqlite_statement.h"

namespace contacts {

namespace {

// link, rename, fsync, unlink and close go through this shared table; mkdir and stat in makeFolder
// are called directly.
CreationSystemCalls& calls() {
    return creationSystemCalls();
}

// The folder, made if it is not there yet, and its name made durable in its parent; private,
// as the copies in it are.
int makeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), privateFolderMode) == 0) {
        const int error = makeFolderPrivate(folder);
        return error != 0 ? error : syncDirectory(directoryOf(folder));
    }
    if (errno != EEXIST) {
        return errno;
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return errno;
    }
    return S_ISDIR(status.st_mode) ? tightenFolder(folder) : ENOTDIR;
}

// Page by page into the empty file at partial. No journal: a copy broken off is never used.
bool copyInto(sqlite3* source, const std::string& partial, const std::string& leadIn,
              EngineError& error) {
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE the file must already exist; the caller has reserved it.
    int rc = sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // Owns the handle even when opening failed, because SQLite usually hands one out then too and
    // errorOf reads the message from it.
    sqlite::Database copy(raw);
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(copy.get(), "PRAGMA journal_mode = OFF");
    }
    if (rc == SQLITE_OK) {
        // SQLite need not sync here, as backupRecordFile syncs the finished file through its own
        // descriptor.
        rc = sqlite::execute(copy.get(), "PRAGMA synchronous = OFF");
    }
    if (rc != SQLITE_OK) {
        error = sqlite::errorOf(leadIn, copy.get());
        return false;
    }
    // The destination comes first, and a failure of the init call is recorded on the destination's
    // connection.
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source, "main");
    if (backup == nullptr) {
        error = sqlite::errorOf(leadIn, copy.get());
        return false;
    }
    // -1 copies all pages in one step, so success is SQLITE_DONE and not SQLITE_OK.
    rc = sqlite3_backup_step(backup, -1);
    // Called whatever the step answered, since it frees the backup object; its own result has to
    // be checked as well.
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        // The source's failure, when it was the source that failed, is on its connection.
        error =
            sqlite::errorOf(leadIn, sqlite3_errcode(copy.get()) != SQLITE_OK ? copy.get() : source);
        return false;
    }
    // Closed by hand so that a failed close is noticed and the copy is not linked into place. No
    // errno belongs to this failure, so EIO stands for it.
    if (sqlite3_close(copy.release()) != SQLITE_OK) {
        error = systemFailure(leadIn, EIO);
        return false;
    }
    return true;
}

}  // namespace

std::string backupDirectoryOf(const std::string& contactFile) {
    return directoryOf(contactFile) + "/backups";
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
// built: those of a copy that was ended go now, and so do the copies past the rule that a run
// ended between placing its copy and pruning left (never keep).
bool prepareCopy(const std::string& contactFile, const std::string& keep, CopyPlace& place,
                 EngineError& error) {
    place.folder = backupDirectoryOf(contactFile);
    place.stem = stemOf(contactFile);
    place.leadIn = "无法在文件夹" + inQuotes(place.folder) + "中留下副本。";
    place.base = place.folder + "/" + std::filesystem::path(contactFile).filename().string();
    if (const int made = makeFolder(place.folder); made != 0) {
        error = systemFailure(place.leadIn, made);
        return false;
    }
    removeStaleTemporaryFiles(place.base);
    removeOldCopies(place.folder, place.stem, keep);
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
    if (!isCause(cause) || cause == "journal") {
        error = {ErrorKind::refused, "无法留下副本：不明的原因" + inQuotes(cause) + "。"};
        return false;
    }
    CopyPlace place;
    Partial partial;
    if (!prepareCopy(name, keep, place, error) || !reservePartial(place, partial, error)) {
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
    if (!prepareCopy(contactFile, {}, place, error) || !reservePartial(place, partial, error)) {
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

}  // namespace contacts
