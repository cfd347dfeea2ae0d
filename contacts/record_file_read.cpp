// The read-only open: the same checks as openRecordFile, but the file is opened read-only and
// only queried, inside one read transaction, so that nothing can reach the disk.
#include <sqlite3.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "contacts/failure_text.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/record_file_reader.h"
#include "contacts/sqlite_statement.h"

namespace contacts {

namespace {

bool visitRecords(sqlite3* db, const std::string& path, const std::vector<FieldInfo>& fields,
                  const RecordVisitor& visit, std::string& error) {
    const int count = static_cast<int>(fields.size());
    sqlite::Statement select;
    int rc =
        select.prepare(db, "SELECT " + recordColumnList(count) + " FROM records ORDER BY rowid");
    std::vector<std::string_view> texts(fields.size());
    std::int64_t number = 0;
    while (rc == SQLITE_OK && (rc = select.step()) == SQLITE_ROW) {
        ++number;
        for (int column = 0; column < count; ++column) {
            if (select.columnType(column) != SQLITE_TEXT &&
                select.columnType(column) != SQLITE_NULL) {
                error = "联系人文件" + inQuotes(path) + "的第 " + std::to_string(number) +
                        " 条记录的" + inQuotes(fields[column].name) + "不是文字。";
                return false;
            }
            texts[column] = select.columnTextView(column);
        }
        visit(texts);
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        error = openFailureText(rc, db, path);
        return false;
    }
    return true;
}

}  // namespace

bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, std::string& error) {
    if (!checkIsFile(path, error)) {
        return false;
    }
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite::Database db(raw);
    if (rc != SQLITE_OK) {
        error = openFailureText(rc, db.get(), path);
        return false;
    }
    sqlite3_extended_result_codes(db.get(), 1);
    if (!checkHeader(db.get(), path, error)) {
        return false;
    }
    sqlite3_busy_timeout(db.get(), 0);
    // BEGIN takes no lock yet; the first read takes the shared lock, which the running
    // program's exclusive lock refuses, and keeps it for one snapshot until the end.
    if (sqlite::execute(db.get(), "PRAGMA query_only = 1") != SQLITE_OK ||
        sqlite::execute(db.get(), "BEGIN") != SQLITE_OK) {
        error = openFailureText(sqlite3_errcode(db.get()), db.get(), path);
        return false;
    }
    fields.clear();
    // Either version reads the same: the records table is unchanged by the upgrade.
    std::int64_t version = 0;
    return checkMarks(db.get(), path, version, error) && checkComplete(db.get(), path, error) &&
           loadFields(db.get(), path, fields, error) &&
           checkRecordTable(db.get(), path, static_cast<int>(fields.size()), error) &&
           visitRecords(db.get(), path, fields, visit, error);
}

}  // namespace contacts
