#include "contacts/record_engine.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "contacts/record_file.h"
#include "contacts/sqlite_statement.h"
#include "contacts/sqlite_transaction.h"
#include "contacts/utf8_text.h"

namespace contacts {

namespace {

std::string placeholders(int count) {
    std::string list;
    for (int k = 0; k < count; ++k) {
        list += k == 0 ? "?" : ", ?";
    }
    return list;
}

std::string assignments(int fieldCount) {
    std::string list;
    for (int number = 1; number <= fieldCount; ++number) {
        list +=
            (number > 1 ? ", f" : "f") + std::to_string(number) + " = ?" + std::to_string(number);
    }
    return list;
}

std::string inQuotes(const std::string& text) {
    return "“" + text + "”";
}

FieldValue columnValue(const sqlite::Statement& row, int column) {
    if (row.columnType(column) != SQLITE_TEXT) {
        return FieldValue{false, {}};
    }
    return FieldValue{true, row.columnText(column)};
}

FieldView valueView(sqlite3_value* value) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        return FieldView{false, {}};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(value));
    return FieldView{true, text == nullptr ? std::string_view() : std::string_view(text, bytes)};
}

}  // namespace

// Everything that exists only while a file is open.
struct OpenFile {
    sqlite::Database db;
    std::vector<FieldInfo> fields;
    std::vector<std::int64_t> rowids;  // file order; record number k is rowids[k - 1]
    std::size_t cursor = 0;            // index into rowids, meaningful when there are records
    std::vector<FieldValue> current;   // the current record's values, read when the cursor moves
    bool currentUnreadable = false;    // the last read of the current record failed
    bool findFailed = false;           // the last findRecord met a record it could not read
    std::unordered_set<std::int64_t> marked;
    // While findRecord asks its condition: the visited record's field 1, read in place so that
    // a record the condition does not look at costs no copies. Other fields are looked up on
    // demand into current, which scanLoaded then says holds the visited record.
    struct Scan* scan = nullptr;
    sqlite3_value* scanName = nullptr;
    bool scanLoaded = false;
    sqlite::Statement selectRow;
    sqlite::Statement insertRow;
    sqlite::Statement updateRow;
    sqlite::Statement deleteRow;

    int fieldCount() const { return static_cast<int>(fields.size()); }
    bool hasCurrent() const { return !rowids.empty(); }
};

struct RecordEngine::Impl {
    std::unique_ptr<OpenFile> file;
    std::string error;

    bool prepareStatements(OpenFile& open);
    void moveTo(std::size_t index);
    void readCurrent();
    bool checkTexts(std::span<const std::string> texts);
    bool bindTexts(sqlite::Statement& statement, std::span<const std::string> texts);
    void keepTexts(std::span<const std::string> texts);
    void failWith(const std::string& leadIn);
};

namespace {
void visitRecord(sqlite3_context* context, int argumentCount, sqlite3_value** arguments);
}

bool RecordEngine::Impl::prepareStatements(OpenFile& open) {
    const int count = open.fieldCount();
    const std::string columns = recordColumnList(count);
    sqlite3* db = open.db.get();
    if (sqlite3_create_function_v2(db, "visit_record", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, &open,
                                   visitRecord, nullptr, nullptr, nullptr) != SQLITE_OK ||
        open.selectRow.prepare(db, "SELECT " + columns + " FROM records WHERE rowid = ?") !=
            SQLITE_OK ||
        open.insertRow.prepare(db, "INSERT INTO records (" + columns + ") VALUES (" +
                                       placeholders(count) + ")") != SQLITE_OK ||
        open.updateRow.prepare(db, "UPDATE records SET " + assignments(count) + " WHERE rowid = ?" +
                                       std::to_string(count + 1)) != SQLITE_OK ||
        open.deleteRow.prepare(db, "DELETE FROM records WHERE rowid = ?") != SQLITE_OK) {
        error = sqlite::errorText("无法打开联系人文件。", db);
        return false;
    }
    return true;
}

void RecordEngine::Impl::moveTo(std::size_t index) {
    file->scanName = nullptr;
    file->cursor = index;
    readCurrent();
}

// One lookup by rowid, so that readField afterwards costs nothing.
void RecordEngine::Impl::readCurrent() {
    OpenFile& open = *file;
    open.current.clear();
    open.currentUnreadable = false;
    if (!open.hasCurrent()) {
        return;
    }
    sqlite::Statement& select = open.selectRow;
    select.reset();
    int rc = select.bindInt64(1, open.rowids[open.cursor]);
    if (rc == SQLITE_OK) {
        rc = select.step();
    }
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

bool RecordEngine::Impl::checkTexts(std::span<const std::string> texts) {
    if (!file) {
        error = "没有打开的联系人文件。";
        return false;
    }
    const auto& fields = file->fields;
    if (texts.size() != fields.size()) {
        error = "一条记录应有 " + std::to_string(fields.size()) + " 个字段，现在给了 " +
                std::to_string(texts.size()) + " 个。";
        return false;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const auto characters = countCharacters(texts[k]);
        if (!characters) {
            error = inQuotes(fields[k].name) + "里有无法识别的文字（不是有效的 UTF-8）。";
            return false;
        }
        if (*characters > static_cast<std::size_t>(fields[k].maxLength)) {
            error = inQuotes(fields[k].name) + "最多 " + std::to_string(fields[k].maxLength) +
                    " 个字，现在有 " + std::to_string(*characters) + " 个字。";
            return false;
        }
        if (!isOneLine(texts[k])) {
            error = inQuotes(fields[k].name) + "里有换行符或控制字符，一个字段只能是一行文字。";
            return false;
        }
    }
    return true;
}

bool RecordEngine::Impl::bindTexts(sqlite::Statement& statement,
                                   std::span<const std::string> texts) {
    statement.reset();
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (statement.bindText(static_cast<int>(k + 1), texts[k]) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

void RecordEngine::Impl::keepTexts(std::span<const std::string> texts) {
    file->scanName = nullptr;
    file->currentUnreadable = false;
    file->current.clear();
    for (const std::string& text : texts) {
        file->current.push_back(FieldValue{true, text});
    }
}

void RecordEngine::Impl::failWith(const std::string& leadIn) {
    error = sqlite::errorText(leadIn, file ? file->db.get() : nullptr);
}

RecordEngine::RecordEngine() : impl_(std::make_unique<Impl>()) {}
RecordEngine::~RecordEngine() = default;

bool RecordEngine::createFile(const std::string& path, std::span<const FieldInfo> fields) {
    return createRecordFile(path, fields, impl_->error);
}

bool RecordEngine::openFile(const std::string& path) {
    OpenedRecordFile opened;
    if (!openRecordFile(path, opened, impl_->error)) {
        return false;
    }
    auto open = std::make_unique<OpenFile>();
    open->db = std::move(opened.db);
    open->fields = std::move(opened.fields);
    open->rowids = std::move(opened.rowids);
    if (!impl_->prepareStatements(*open)) {
        return false;
    }
    impl_->file = std::move(open);
    goFirst();
    return true;
}

void RecordEngine::closeFile() {
    impl_->file.reset();
}

bool RecordEngine::isOpen() const {
    return impl_->file != nullptr;
}

const std::string& RecordEngine::lastErrorText() const {
    return impl_->error;
}

void RecordEngine::goFirst() {
    if (impl_->file && impl_->file->hasCurrent()) {
        impl_->moveTo(0);
    }
}

void RecordEngine::goLast() {
    if (impl_->file && impl_->file->hasCurrent()) {
        impl_->moveTo(impl_->file->rowids.size() - 1);
    }
}

void RecordEngine::skipRecords(std::int64_t count) {
    if (!impl_->file || !impl_->file->hasCurrent()) {
        return;
    }
    const auto at = static_cast<std::int64_t>(impl_->file->cursor);
    const auto last = static_cast<std::int64_t>(impl_->file->rowids.size()) - 1;
    // Compared before adding, so that no count can overflow.
    std::int64_t target = at;
    if (count > 0) {
        target = count >= last - at ? last : at + count;
    } else if (count < 0) {
        target = count <= -at ? 0 : at + count;
    }
    impl_->moveTo(static_cast<std::size_t>(target));
}

std::int64_t RecordEngine::recordNumber() const {
    if (!impl_->file || !impl_->file->hasCurrent()) {
        return 0;
    }
    return static_cast<std::int64_t>(impl_->file->cursor) + 1;
}

std::int64_t RecordEngine::recordCount() const {
    return impl_->file ? static_cast<std::int64_t>(impl_->file->rowids.size()) : 0;
}

FieldValue RecordEngine::readField(int fieldNumber) const {
    const FieldView view = readFieldView(fieldNumber);
    return FieldValue{view.isText, std::string(view.text)};
}

FieldView RecordEngine::readFieldView(int fieldNumber) const {
    OpenFile* open = impl_->file.get();
    if (open == nullptr || fieldNumber < 1 || fieldNumber > open->fieldCount()) {
        return FieldView{};
    }
    if (open->scanName != nullptr) {
        if (fieldNumber == 1) {
            return valueView(open->scanName);
        }
        if (!open->scanLoaded) {
            impl_->readCurrent();
            open->scanLoaded = true;
        }
    }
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

bool RecordEngine::addRecord(std::span<const std::string> texts) {
    if (!impl_->checkTexts(texts)) {
        return false;
    }
    OpenFile& open = *impl_->file;
    sqlite::Transaction transaction(open.db.get());
    if (transaction.begin() != SQLITE_OK || !impl_->bindTexts(open.insertRow, texts) ||
        open.insertRow.step() != SQLITE_DONE) {
        impl_->failWith("无法加入记录。");
        open.insertRow.reset();
        return false;
    }
    open.insertRow.reset();
    const std::int64_t rowid = sqlite3_last_insert_rowid(open.db.get());
    if (transaction.commit() != SQLITE_OK) {
        impl_->failWith("无法加入记录。");
        return false;
    }
    // SQLite gives a new row the largest rowid plus one, so this is the end of the file.
    const auto place = std::upper_bound(open.rowids.begin(), open.rowids.end(), rowid);
    const auto inserted = open.rowids.insert(place, rowid);
    open.cursor = static_cast<std::size_t>(inserted - open.rowids.begin());
    impl_->keepTexts(texts);
    return true;
}

bool RecordEngine::addRecords(std::span<const std::vector<std::string>> records) {
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (!impl_->checkTexts(records[k])) {
            impl_->error = "第 " + std::to_string(k + 1) + " 条记录：" + impl_->error;
            return false;
        }
    }
    if (records.empty()) {
        return true;
    }
    OpenFile& open = *impl_->file;
    sqlite::Transaction transaction(open.db.get());
    bool inserted = transaction.begin() == SQLITE_OK;
    std::vector<std::int64_t> added;
    added.reserve(records.size());
    for (std::size_t k = 0; inserted && k < records.size(); ++k) {
        inserted =
            impl_->bindTexts(open.insertRow, records[k]) && open.insertRow.step() == SQLITE_DONE;
        added.push_back(sqlite3_last_insert_rowid(open.db.get()));
    }
    open.insertRow.reset();
    if (!inserted || transaction.commit() != SQLITE_OK) {
        impl_->failWith("无法加入记录。");
        return false;
    }
    // SQLite gives new rows rowids above every other, so the merge only appends.
    const std::int64_t last = added.back();
    std::sort(added.begin(), added.end());
    const auto kept = static_cast<std::ptrdiff_t>(open.rowids.size());
    open.rowids.insert(open.rowids.end(), added.begin(), added.end());
    std::inplace_merge(open.rowids.begin(), open.rowids.begin() + kept, open.rowids.end());
    const auto place = std::lower_bound(open.rowids.begin(), open.rowids.end(), last);
    open.cursor = static_cast<std::size_t>(place - open.rowids.begin());
    impl_->keepTexts(records.back());
    return true;
}

bool RecordEngine::modifyRecord(std::span<const std::string> texts) {
    if (!impl_->file || !impl_->file->hasCurrent()) {
        impl_->error = "没有当前记录，无法修改。";
        return false;
    }
    if (impl_->file->currentUnreadable) {
        impl_->error = "当前记录无法读出，不能修改。";
        return false;
    }
    if (!impl_->checkTexts(texts)) {
        return false;
    }
    OpenFile& open = *impl_->file;
    sqlite::Statement& update = open.updateRow;
    sqlite::Transaction transaction(open.db.get());
    const int rowidIndex = open.fieldCount() + 1;
    if (transaction.begin() != SQLITE_OK || !impl_->bindTexts(update, texts) ||
        update.bindInt64(rowidIndex, open.rowids[open.cursor]) != SQLITE_OK ||
        update.step() != SQLITE_DONE) {
        impl_->failWith("无法修改记录。");
        update.reset();
        return false;
    }
    update.reset();
    if (sqlite3_changes(open.db.get()) != 1) {
        impl_->error = "当前记录在联系人文件中找不到了，无法修改。";
        return false;
    }
    if (transaction.commit() != SQLITE_OK) {
        impl_->failWith("无法修改记录。");
        return false;
    }
    impl_->keepTexts(texts);
    return true;
}

void RecordEngine::deleteRecord() {
    if (impl_->file && impl_->file->hasCurrent()) {
        impl_->file->marked.insert(impl_->file->rowids[impl_->file->cursor]);
    }
}

void RecordEngine::purgeDeleted() {
    if (!impl_->file || impl_->file->marked.empty()) {
        return;
    }
    OpenFile& open = *impl_->file;
    sqlite::Transaction transaction(open.db.get());
    bool removed = transaction.begin() == SQLITE_OK;
    for (auto mark = open.marked.begin(); removed && mark != open.marked.end(); ++mark) {
        open.deleteRow.reset();
        removed =
            open.deleteRow.bindInt64(1, *mark) == SQLITE_OK && open.deleteRow.step() == SQLITE_DONE;
    }
    open.deleteRow.reset();
    if (!removed || transaction.commit() != SQLITE_OK) {
        // Nothing was removed from the file, so the records and their marks stay as they are.
        impl_->failWith("无法删除记录。");
        return;
    }
    const std::int64_t wasCurrent = open.rowids[open.cursor];
    std::erase_if(open.rowids, [&open](std::int64_t rowid) { return open.marked.count(rowid); });
    open.marked.clear();
    if (open.rowids.empty()) {
        open.cursor = 0;
        open.current.clear();
        return;
    }
    // The current record if it is kept, else the one that took its place, else the last.
    const auto next = std::lower_bound(open.rowids.begin(), open.rowids.end(), wasCurrent);
    const auto index = static_cast<std::size_t>(next - open.rowids.begin());
    impl_->moveTo(std::min(index, open.rowids.size() - 1));
}

// One findRecord in progress: its condition and the position of the record being visited.
struct Scan {
    const std::function<bool()>* condition;
    std::size_t index;
};

namespace {

// Ends reading in place however the condition returns, and restores an outer search's state
// when a condition searches itself.
class ScanGuard {
  public:
    ScanGuard(OpenFile& open, Scan& scan) : open_(open), outer_(open.scan) { open.scan = &scan; }
    ~ScanGuard() {
        open_.scan = outer_;
        open_.scanName = nullptr;
    }
    ScanGuard(const ScanGuard&) = delete;
    ScanGuard& operator=(const ScanGuard&) = delete;

  private:
    OpenFile& open_;
    Scan* outer_;
};

// SQLite calls this for each record of a search, in file order, inside its own scan loop: a
// record that the condition turns down never leaves that loop.
void visitRecord(sqlite3_context* context, int, sqlite3_value** arguments) {
    OpenFile& open = *static_cast<OpenFile*>(sqlite3_user_data(context));
    Scan& scan = *open.scan;
    const std::int64_t rowid = sqlite3_value_int64(arguments[0]);
    while (scan.index < open.rowids.size() && open.rowids[scan.index] < rowid) {
        ++scan.index;
    }
    if (scan.index == open.rowids.size() || open.rowids[scan.index] != rowid) {
        sqlite3_result_int(context, 0);
        return;
    }
    open.cursor = scan.index;
    open.scanName = arguments[1];
    open.scanLoaded = false;
    const bool found = (*scan.condition)();
    open.scanName = nullptr;
    sqlite3_result_int(context, found ? 1 : 0);
}

}  // namespace

bool RecordEngine::findRecord(const std::function<bool()>& condition) {
    if (!impl_->file) {
        return false;
    }
    impl_->file->findFailed = false;
    if (!impl_->file->hasCurrent()) {
        return false;
    }
    OpenFile& open = *impl_->file;
    const std::size_t start = open.cursor;
    Scan scan{&condition, start};
    const ScanGuard guard(open, scan);
    // Prepared for each search, so that a condition may itself search without harm.
    sqlite::Statement search;
    int rc = search.prepare(open.db.get(),
                            "SELECT rowid FROM records WHERE rowid >= ?1 AND "
                            "visit_record(rowid, f1) ORDER BY rowid LIMIT 1");
    if (rc == SQLITE_OK) {
        rc = search.bindInt64(1, open.rowids[start]);
    }
    if (rc == SQLITE_OK) {
        rc = search.step();
    }
    if (rc == SQLITE_ROW) {
        if (!open.scanLoaded) {
            impl_->readCurrent();
        }
        return true;
    }
    const bool failed = rc != SQLITE_DONE;
    const std::string failure = failed ? sqlite::errorText("查找记录时出错。", open.db.get()) : "";
    impl_->moveTo(std::min(start, open.rowids.size() - 1));
    if (failed) {
        // Told after the move back, so that its own outcome cannot hide the search's.
        open.findFailed = true;
        impl_->error = failure;
    }
    return false;
}

bool RecordEngine::checkRecord(std::span<const std::string> texts) {
    return impl_->checkTexts(texts);
}

RecordEngine& recordEngine() {
    static RecordEngine engine;
    return engine;
}

}  // namespace contacts
