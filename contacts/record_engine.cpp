// The record engine's open file: opening and closing, its statements, reading the current
// record and the error text.
#include "contacts/record_engine.h"

#include <algorithm>

#include "contacts/failure_text.h"
#include "contacts/record_card_hash.h"
#include "contacts/record_engine_impl.h"
#include "contacts/record_file.h"
#include "contacts/record_file_repair.h"

namespace contacts {

namespace {

std::string placeholders(int count) {
    std::string list;
    for (int k = 0; k < count; ++k) {
        list += k == 0 ? "?" : ", ?";
    }
    return list;
}

// For two fields this gives "f1 = ?1, f2 = ?2". The numbers match bindTexts, which binds text k at
// k + 1, and leave fieldCount + 1 free for the rowid that modifyRecord binds.
std::string assignments(int fieldCount) {
    std::string list;
    for (int number = 1; number <= fieldCount; ++number) {
        list +=
            (number > 1 ? ", f" : "f") + std::to_string(number) + " = ?" + std::to_string(number);
    }
    return list;
}

FieldValue columnValue(const sqlite::Statement& row, int column) {
    if (row.columnType(column) != SQLITE_TEXT) {
        return FieldValue{false, {}};
    }
    return FieldValue{true, row.columnText(column)};
}

// The view points into SQLite's own memory, so it lasts no longer than the value does. A text
// value whose pointer comes back null is still marked as text, but empty.
FieldView valueView(sqlite3_value* value) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        return FieldView{false, {}};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(value));
    return FieldView{true, text == nullptr ? std::string_view() : std::string_view(text, bytes)};
}

}  // namespace

// The SQL function through which findRecord asks its condition, inside SQLite's own loop.
int registerVisitRecord(OpenFile& open);

// Gives SQLITE_ROW with rowid set, SQLITE_DONE when nothing matches, or the error code; rowid is
// written only for SQLITE_ROW. A min() query returns one row holding NULL when nothing matches,
// which is turned into SQLITE_DONE so that it reads like the plain queries. The reset comes before
// returning, so no read stays open between moves.
int stepRowid(sqlite::Statement& statement, std::int64_t& rowid) {
    int rc = statement.step();
    if (rc == SQLITE_ROW && statement.columnType(0) == SQLITE_NULL) {
        rc = SQLITE_DONE;
    } else if (rc == SQLITE_ROW) {
        rowid = statement.columnInt64(0);
    }
    statement.reset();
    return rc;
}

// Works on the OpenFile it is given, which openFile has not yet installed in the engine. For that
// reason errors are taken from this connection and not through failWith, which would ask the file
// already open, if there is one.
bool RecordEngine::Impl::prepareStatements(OpenFile& open) {
    const int count = open.fieldCount();
    const std::string columns = recordColumnList(count);
    sqlite3* db = open.db.get();
    // INDEXED BY makes preparing fail when the index is missing, instead of falling back to a scan
    // of the table. In updateRow the rowid follows the fields: with three fields it is ?4. In
    // putKeys, ?5 says whether a card was given; when it is false an existing row keeps its uid,
    // so changing a record's fields does not lose it.
    const std::pair<sqlite::Statement*, std::string> statements[] = {
        {&open.selectRow, "SELECT " + columns + " FROM records WHERE rowid = ?"},
        {&open.firstRow, "SELECT rowid FROM records ORDER BY rowid LIMIT 1"},
        {&open.lastRow, "SELECT rowid FROM records ORDER BY rowid DESC LIMIT 1"},
        {&open.nextRow, "SELECT rowid FROM records WHERE rowid > ? ORDER BY rowid LIMIT 1"},
        {&open.previousRow,
         "SELECT rowid FROM records WHERE rowid < ? ORDER BY rowid DESC LIMIT 1"},
        {&open.rowAtOrAfter, "SELECT rowid FROM records WHERE rowid >= ? ORDER BY rowid LIMIT 1"},
        // The name index: field 1 compared byte for byte, as compareText compares.
        {&open.namedRow,
         "SELECT rowid FROM records INDEXED BY records_name WHERE f1 = ?1 AND rowid >= ?2"
         " ORDER BY rowid LIMIT 1"},
        {&open.untypedNameRow,
         "SELECT min(rowid) FROM records INDEXED BY records_untyped_name"
         " WHERE typeof(f1) <> 'text' AND rowid >= ?1"},
        {&open.insertRow,
         "INSERT INTO records (" + columns + ") VALUES (" + placeholders(count) + ")"},
        {&open.updateRow, "UPDATE records SET " + assignments(count) + " WHERE rowid = ?" +
                              std::to_string(count + 1)},
        {&open.deleteRow, "DELETE FROM records WHERE rowid = ?"},
        {&open.insertCard, "INSERT INTO cards (record, vcard, derived) VALUES (?, ?, ?)"},
        {&open.selectCard, "SELECT vcard, derived FROM cards WHERE record = ?"},
        {&open.namedExists,
         "SELECT EXISTS (SELECT 1 FROM records INDEXED BY records_name WHERE f1 = ?1)"},
        {&open.putKeys,
         "INSERT INTO match_keys (record, phone, uid, source) VALUES (?1, ?2, ?3, ?4)"
         " ON CONFLICT (record) DO UPDATE SET phone = excluded.phone,"
         " uid = CASE WHEN ?5 THEN excluded.uid ELSE uid END, source = excluded.source"},
    };
    for (const auto& [statement, sql] : statements) {
        if (statement->prepare(db, sql) != SQLITE_OK) {
            error = sqlite::errorOf("无法打开联系人文件。", db);
            return false;
        }
    }
    if (open.ranks.prepare(db) != SQLITE_OK || registerVisitRecord(open) != SQLITE_OK ||
        registerCardHash(db) != SQLITE_OK) {
        error = sqlite::errorOf("无法打开联系人文件。", db);
        return false;
    }
    return true;
}

// The caller vouches that rowid and number belong together; nothing here compares them. Both are
// set before readCurrent, which looks the record up by rowid, and scanName is dropped so that
// field 1 comes from the record read and no longer from a scan.
void RecordEngine::Impl::moveTo(std::int64_t rowid, std::int64_t number) {
    file->scanName = nullptr;
    file->rowid = rowid;
    file->number = number;
    readCurrent();
}

void RecordEngine::Impl::moveToNumber(std::int64_t number) {
    std::int64_t rowid = 0;
    if (file->ranks.rowidOf(number, rowid) != SQLITE_OK) {
        lostRecord(number);
        return;
    }
    moveTo(rowid, number);
}

// Keeps the position but holds no record: with rowid 0 deleteRecord marks nothing, and
// currentUnreadable makes modifyRecord refuse. The error is taken first, while the connection
// still reports the failed lookup.
void RecordEngine::Impl::lostRecord(std::int64_t number) {
    failWith("无法读出当前记录。");
    file->scanName = nullptr;
    file->rowid = 0;
    file->number = number;
    file->current.clear();
    file->currentUnreadable = true;
}

// One lookup by rowid, so that readField afterwards costs nothing.
void RecordEngine::Impl::readCurrent() {
    OpenFile& open = *file;
    open.current.clear();
    open.currentUnreadable = false;
    // Having no current record is not a failure: the fields stay empty and currentUnreadable stays
    // false.
    if (!open.hasCurrent()) {
        return;
    }
    sqlite::Statement& select = open.selectRow;
    select.reset();
    int rc = select.bindInt64(1, open.rowid);
    if (rc == SQLITE_OK) {
        rc = select.step();
    }
    // A rowid that is no longer in the table gives SQLITE_DONE and goes the same way as a read
    // error.
    if (rc == SQLITE_ROW) {
        for (int column = 0; column < open.fieldCount(); ++column) {
            open.current.push_back(columnValue(select, column));
        }
    } else {
        // Whatever the cause, blanks must never stand in for the record.
        failWith("无法读出当前记录。");
        open.current.clear();
        open.currentUnreadable = true;
    }
    select.reset();
}

// Reads the connection's latest error, so it must run before another statement on that connection
// replaces it.
void RecordEngine::Impl::failWith(const std::string& leadIn) {
    error = sqlite::errorOf(leadIn, file ? file->db.get() : nullptr);
}

// Taken before anything else is run on the connection: settleFailedCommit goes on to a rollback
// and further reads, which would overwrite the code and message. Needs an open file.
SqliteFailure RecordEngine::Impl::lastFailure() const {
    sqlite3* db = file->db.get();
    return {sqlite3_extended_errcode(db), sqlite3_system_errno(db), sqlite3_errmsg(db)};
}

// Fills the warning and leaves error alone, because the change counts as done and its caller
// returns true. The next beginChange clears it.
void RecordEngine::Impl::warnSavedDespite(const SqliteFailure& failure) {
    warning = sqliteFailureText("这次的修改已经保存在联系人文件里，但磁盘报告了错误：",
                                failure.code, failure.systemError, failure.message.c_str()) +
              "请检查磁盘，并尽快备份联系人文件。";
}

void RecordEngine::Impl::failUncertain(const std::string& leadIn, const SqliteFailure& failure) {
    error = sqliteFailure(leadIn, failure.code, failure.systemError, failure.message.c_str());
    // Set before settleUncertain, which does nothing without it. If the count can be read at once,
    // the doubt ends here; otherwise beginChange tries again before the next change.
    file->uncertain = true;
    file->current.clear();
    file->currentUnreadable = true;  // nothing is saved over a record nobody has seen since
    settleUncertain();
}

// After a commit whose result is unknown, the count in memory may be wrong, so it is read again
// from the file and the cursor is placed anew.
void RecordEngine::Impl::settleUncertain() {
    if (!file || !file->uncertain) {
        return;
    }
    std::int64_t count = 0;
    if (countedTotal(file->db.get(), count) != SQLITE_OK) {
        return;  // the disk still fails: the next command asks again
    }
    file->uncertain = false;
    file->count = count;
    if (count == 0) {
        file->clearCursor();
        return;
    }
    // The uncertain change may have removed records: at number 8 with 7 left, the cursor goes to
    // 7. The count is at least 1 here, so the range is valid.
    moveToNumber(std::clamp<std::int64_t>(file->number, 1, count));
}

RecordEngine::RecordEngine() : impl_(std::make_unique<Impl>()) {}
RecordEngine::~RecordEngine() = default;

bool RecordEngine::createFile(const std::string& path, std::span<const FieldInfo> fields) {
    return createRecordFile(path, fields, impl_->error);
}

// The new file is opened and its statements prepared apart from the engine's state, so a failure
// in either leaves the file already open, and its cursor, in place.
bool RecordEngine::openFile(const std::string& path, CountCheck counts) {
    impl_->warning.clear();
    OpenedRecordFile opened;
    if (!openRecordFile(path, opened, impl_->error, counts == CountCheck::atOpen)) {
        return false;
    }
    auto open = std::make_unique<OpenFile>();
    open->db = std::move(opened.db);
    open->fields = std::move(opened.fields);
    open->count = opened.recordCount;
    if (!impl_->prepareStatements(*open)) {
        return false;
    }
    // From here the earlier file, if there was one, is gone. The count check and goFirst below
    // work on the engine's file, so they must come after this.
    impl_->file = std::move(open);
    impl_->warning = std::move(opened.warning);
    impl_->repairNotice = std::move(opened.repairNotice);
    if (counts == CountCheck::slices) {
        beginCountCheck();
    }
    // The result is true even when the first record cannot be read; currentReadFailed tells that.
    goFirst();
    return true;
}

void RecordEngine::closeFile() {
    impl_->file.reset();
}

bool RecordEngine::isOpen() const {
    return impl_->file != nullptr;
}

const EngineError& RecordEngine::lastError() const {
    return impl_->error;
}

const std::string& RecordEngine::lastErrorText() const {
    return impl_->error.text;
}

const std::string& RecordEngine::diskWarningText() const {
    return impl_->warning;
}

FieldValue RecordEngine::readField(int fieldNumber) const {
    const FieldView view = readFieldView(fieldNumber);
    return FieldValue{view.isText, std::string(view.text)};
}

// Field numbers start at 1. The view refers to the current record or to the scan's value, so a
// caller that needs the text after a move should use readField, which copies it.
FieldView RecordEngine::readFieldView(int fieldNumber) const {
    OpenFile* open = impl_->file.get();
    if (open == nullptr || fieldNumber < 1 || fieldNumber > open->fieldCount()) {
        return FieldView{};
    }
    // During a scan field 1 comes straight from the value SQLite passed, without a lookup. Another
    // field loads the whole row on first use, and scanLoaded keeps later fields from loading it
    // again, even when that read failed.
    if (open->scanName != nullptr) {
        if (fieldNumber == 1) {
            return valueView(open->scanName);
        }
        if (!open->scanLoaded) {
            impl_->readCurrent();
            open->scanLoaded = true;
        }
    }
    // An unreadable record has no fields in current, so it ends here and not in an index past the
    // end.
    if (static_cast<std::size_t>(fieldNumber) > open->current.size()) {
        return FieldView{};
    }
    const FieldValue& value = open->current[static_cast<std::size_t>(fieldNumber - 1)];
    return FieldView{value.isText, value.text};
}

bool RecordEngine::currentReadFailed() const {
    return impl_->file && impl_->file->currentUnreadable;
}

bool RecordEngine::findFailed() const {
    return impl_->file && impl_->file->findFailed;
}

int RecordEngine::fieldCount() const {
    return impl_->file ? impl_->file->fieldCount() : 0;
}

// Built at the first call; its callers share one open file, cursor and last error.
RecordEngine& recordEngine() {
    static RecordEngine engine;
    return engine;
}

}  // namespace contacts
