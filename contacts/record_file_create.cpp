// createFile's work: build the empty file under a temporary name beside the target, make it
// durable, then link it into place so that an end at any moment leaves no file or a whole one.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <utility>

#include "contacts/failure_text.h"
#include "contacts/record_file.h"
#include "contacts/record_file_system_calls.h"
#include "contacts/record_find_index.h"
#include "contacts/record_keys.h"
#include "contacts/sqlite_statement.h"
#include "contacts/sqlite_transaction.h"
#include "contacts/utf8_text.h"

namespace contacts {

namespace {

// Told twice by createRecordFile: for a name found before any work starts, and for one that
// appears while the file is being built.
EngineError exists(const std::string& path) {
    return {ErrorKind::refused, "文件" + inQuotes(path) + "已经存在，不会被覆盖。"};
}

EngineError badFields(std::string text) {
    return {ErrorKind::refused, std::move(text)};
}

const std::string notDurableText = "无法把新的联系人文件写到磁盘上。";

CreationSystemCalls& calls() {
    return creationSystemCalls();
}

// Holds new fields to the limits loadFields sets when it reads them back, so that a file made here
// is not refused at its next open: 1 to maxFieldCount fields, names in valid UTF-8, the text type
// only, and a maximum length of at least 1.
bool checkFields(std::span<const FieldInfo> fields, EngineError& error) {
    if (fields.empty() || fields.size() > maxFieldCount) {
        error = badFields("字段数目必须在 1 到 " + std::to_string(maxFieldCount) + " 之间。");
        return false;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const FieldInfo& field = fields[k];
        if (!countCharacters(field.name)) {
            error =
                badFields("第 " + std::to_string(k + 1) + " 个字段的名字不是有效的 UTF-8 文字。");
            return false;
        }
        if (field.type != fieldTypeText) {
            error =
                badFields("字段" + inQuotes(field.name) + "的类型 " + std::to_string(field.type) +
                          " 不受支持，只能是文字（" + std::to_string(fieldTypeText) + "）。");
            return false;
        }
        if (field.maxLength < 1) {
            error = badFields("字段" + inQuotes(field.name) + "的最大长度必须大于 0。");
            return false;
        }
    }
    return true;
}

// The records table comes before the lookup, card and sync parts, because their indexes and
// triggers are declared on it. With a fieldCount of 3 the table is made as "CREATE TABLE records
// (f1, f2, f3);".
std::string schemaSql(int fieldCount) {
    return "PRAGMA application_id = " + std::to_string(recordFileApplicationId) +
           ";"
           "PRAGMA user_version = " +
           std::to_string(recordFileVersion) +
           ";"
           "CREATE TABLE fields (number INTEGER PRIMARY KEY, name TEXT NOT NULL,"
           " type INTEGER NOT NULL, max_length INTEGER NOT NULL);"
           // Columns carry no declared type, so a value is kept exactly as it was stored.
           "CREATE TABLE records (" +
           recordColumnList(fieldCount) + ");" + lookupSchemaSql() + cardSchemaSql() +
           syncSchemaSql() + recordKeysSchemaSql() + findSchemaSql(fieldCount);
}

// The marks, the tables and the field rows go into one transaction, so that they reach the file
// together.
bool writeSchema(sqlite3* db, std::span<const FieldInfo> fields, EngineError& error) {
    const std::string leadIn = "无法写入新的联系人文件。";
    // Set before the transaction begins, since SQLite refuses to change the synchronous level
    // inside one.
    if (sqlite::execute(db, "PRAGMA synchronous = FULL") != SQLITE_OK) {
        error = sqlite::errorOf(leadIn, db);
        return false;
    }
    sqlite::Transaction transaction(db);
    if (transaction.begin() != SQLITE_OK ||
        sqlite::execute(db, schemaSql(static_cast<int>(fields.size())).c_str()) != SQLITE_OK) {
        error = sqlite::errorOf(leadIn, db);
        return false;
    }
    sqlite::Statement insert;
    if (insert.prepare(db,
                       "INSERT INTO fields (number, name, type, max_length) "
                       "VALUES (?, ?, ?, ?)") != SQLITE_OK) {
        error = sqlite::errorOf(leadIn, db);
        return false;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset; on the
        // first round this does nothing.
        insert.reset();
        // Field numbers start at 1 and have no gaps: fields[0] becomes number 1 and column f1.
        // loadFields calls a file damaged when the sequence breaks.
        if (insert.bindInt64(1, static_cast<std::int64_t>(k + 1)) != SQLITE_OK ||
            insert.bindText(2, fields[k].name) != SQLITE_OK ||
            insert.bindInt64(3, fields[k].type) != SQLITE_OK ||
            insert.bindInt64(4, fields[k].maxLength) != SQLITE_OK || insert.step() != SQLITE_DONE) {
            error = sqlite::errorOf(leadIn, db);
            return false;
        }
    }
    if (transaction.commit() != SQLITE_OK) {
        error = sqlite::errorOf(leadIn, db);
        return false;
    }
    return true;
}

// Fills the reserved empty file at tempPath (held open by fd) and syncs it to disk.
bool buildEmptyFile(const std::string& tempPath, int fd, std::span<const FieldInfo> fields,
                    EngineError& error) {
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE this opens only the file already reserved; SQLite takes an empty
    // file as an empty database.
    const int rc = sqlite3_open_v2(tempPath.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Owned before rc is looked at, as a failed open can still hand back a connection, which
    // carries the error text and must be closed.
    sqlite::Database db(raw);
    if (rc != SQLITE_OK) {
        error = sqlite::errorOf("无法写入新的联系人文件。", db.get());
        return false;
    }
    if (!writeSchema(db.get(), fields, error)) {
        return false;
    }
    // Closed first, so that SQLite is done with the file when fsync runs; fd refers to the same
    // file and so covers what SQLite wrote.
    db.reset();
    if (calls().fsync(fd) != 0) {
        error = systemFailure(notDurableText, errno);
        return false;
    }
    return true;
}

// Puts the finished file at path unless something is already there.
int linkIntoPlace(const std::string& tempPath, const std::string& path) {
    // Answers 0 or the error number. Linking fails with EEXIST when the name is taken, so the
    // check for an existing file and the placing are one step.
    if (calls().link(tempPath.c_str(), path.c_str()) == 0) {
        return 0;
    }
    const int linkError = errno;
    if (linkError != EPERM && linkError != EOPNOTSUPP) {
        return linkError;
    }
    // A file system without hard links: renaming without replacing is just as atomic.
    if (calls().renameNoReplace(tempPath.c_str(), path.c_str()) == 0) {
        return 0;
    }
    return errno;
}

}  // namespace

// The target name appears only once the content is complete and synced; every earlier failure
// leaves just the temporary name to clear away.
bool createRecordFile(const std::string& path, std::span<const FieldInfo> fields,
                      EngineError& error) {
    if (!checkFields(fields, error)) {
        return false;
    }
    struct stat existing {};
    // lstat does not follow links, so even a symbolic link that points nowhere counts as existing.
    // This check only saves work: linkIntoPlace decides if another program takes the name later.
    if (::lstat(path.c_str(), &existing) == 0) {
        error = exists(path);
        return false;
    }
    const std::string directory = directoryOf(path);
    removeStaleTemporaryFiles(path);
    std::string tempPath;
    const int fd = reserveTemporaryFile(tempPath, path);
    if (fd < 0) {
        error = systemFailure("无法在文件夹" + inQuotes(directory) + "中建立联系人文件。", errno);
        return false;
    }
    bool built = buildEmptyFile(tempPath, fd, fields, error);
    if (built) {
        const int linkError = linkIntoPlace(tempPath, path);
        if (linkError == EEXIST) {
            error = exists(path);
        } else if (linkError != 0) {
            error = systemFailure("无法建立联系人文件" + inQuotes(path) + "。", linkError);
        }
        built = linkError == 0;
    }
    // Runs after success and failure alike. A linked file lives on under path, as only its second
    // name goes; after a rename the name is already gone and the failed unlink does not matter.
    calls().unlink(tempPath.c_str());
    calls().unlink((tempPath + "-journal").c_str());
    // A synced file can still lose its new name in a power cut until the directory itself is
    // synced. After a failed build the result is ignored, so the first error stays.
    const int syncError = syncDirectory(directory);
    if (built && syncError != 0) {
        // Not durable: a power cut could take it back, so it is not reported as made.
        calls().unlink(path.c_str());
        error = systemFailure(notDurableText, syncError);
        built = false;
    }
    calls().close(fd);  // the lock goes with it, after the temporary name
    return built;
}

}  // namespace contacts
