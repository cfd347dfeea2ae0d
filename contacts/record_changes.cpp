// Changes to the file: add, modify, delete. Each is one durable transaction; the counts that
// number the records change with it, through the file's triggers.
#include <algorithm>

#include "contacts/failure_text.h"
#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"
#include "contacts/sqlite_transaction.h"
#include "contacts/utf8_text.h"

namespace contacts {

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

bool RecordEngine::checkRecord(std::span<const std::string> texts) {
    return impl_->checkTexts(texts);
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
    open.count += 1;
    open.rowid = rowid;
    open.number = open.count;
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
    std::int64_t last = 0;
    for (std::size_t k = 0; inserted && k < records.size(); ++k) {
        inserted =
            impl_->bindTexts(open.insertRow, records[k]) && open.insertRow.step() == SQLITE_DONE;
        last = sqlite3_last_insert_rowid(open.db.get());
    }
    open.insertRow.reset();
    if (!inserted || transaction.commit() != SQLITE_OK) {
        impl_->failWith("无法加入记录。");
        return false;
    }
    open.count += static_cast<std::int64_t>(records.size());
    open.rowid = last;
    open.number = open.count;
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
        update.bindInt64(rowidIndex, open.rowid) != SQLITE_OK || update.step() != SQLITE_DONE) {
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
    if (impl_->file && impl_->file->hasCurrent() && impl_->file->rowid != 0) {
        impl_->file->marked.insert(impl_->file->rowid);
    }
}

void RecordEngine::purgeDeleted() {
    if (!impl_->file || impl_->file->marked.empty()) {
        return;
    }
    OpenFile& open = *impl_->file;
    sqlite::Transaction transaction(open.db.get());
    bool removed = transaction.begin() == SQLITE_OK;
    std::int64_t removedCount = 0;
    for (auto mark = open.marked.begin(); removed && mark != open.marked.end(); ++mark) {
        open.deleteRow.reset();
        removed =
            open.deleteRow.bindInt64(1, *mark) == SQLITE_OK && open.deleteRow.step() == SQLITE_DONE;
        removedCount += sqlite3_changes(open.db.get());
    }
    open.deleteRow.reset();
    if (!removed || transaction.commit() != SQLITE_OK) {
        // Nothing was removed from the file, so the records and their marks stay as they are.
        impl_->failWith("无法删除记录。");
        return;
    }
    open.marked.clear();
    open.count -= removedCount;
    if (open.count == 0) {
        open.rowid = 0;
        open.number = 0;
        open.current.clear();
        open.currentUnreadable = false;
        return;
    }
    // The current record if it is kept, else the one that took its place, else the last.
    std::int64_t next = 0;
    open.rowAtOrAfter.reset();
    int rc = open.rowAtOrAfter.bindInt64(1, open.rowid);
    if (rc == SQLITE_OK) {
        rc = stepRowid(open.rowAtOrAfter, next);
    }
    std::int64_t number = 0;
    if (rc == SQLITE_ROW && open.ranks.numberOf(next, number) == SQLITE_OK) {
        impl_->moveTo(next, number);
    } else if (rc == SQLITE_DONE) {
        goLast();
    } else {
        impl_->lostRecord(std::min(open.number, open.count));
    }
}

}  // namespace contacts
