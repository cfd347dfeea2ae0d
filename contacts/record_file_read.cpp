// The read-only open: the same checks as openRecordFile, but the file is opened read-only and
// only queried, inside one read transaction, so that nothing can reach the disk.
#include <sqlite3.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <utility>

#include "contacts/failure_text.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/record_file_reader.h"
#include "contacts/sqlite_statement.h"

namespace contacts {

namespace {

bool visitRecords(sqlite3* db, const std::string& path, const std::vector<FieldInfo>& fields,
                  const RecordVisitor& visit, EngineError& error) {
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
                error = {ErrorKind::damaged, "联系人文件" + inQuotes(path) + "的第 " +
                                                 std::to_string(number) + " 条记录的" +
                                                 inQuotes(fields[column].name) + "不是文字。"};
                return false;
            }
            texts[column] = select.columnTextView(column);
        }
        visit(texts);
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        error = openFailure(rc, db, path);
        return false;
    }
    return true;
}

}  // namespace

bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, EngineError& error) {
    sqlite::Database db;
    return openSnapshot(path, db, fields, error) &&
           visitRecords(db.get(), path, fields, visit, error);
}

bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, std::string& error) {
    EngineError failure;
    if (!readRecordFile(path, fields, visit, failure)) {
        error = std::move(failure.text);
        return false;
    }
    return true;
}

}  // namespace contacts
