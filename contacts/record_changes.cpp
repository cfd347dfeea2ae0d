// Changes to the file: add, modify, delete. Each is one durable transaction; the counts that
// number the records change with it, through the file's triggers.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "contacts/failure_text.h"
#include "contacts/journal_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"
#include "contacts/record_file.h"
#include "contacts/record_find_index.h"
#include "contacts/sqlite_transaction.h"
#include "contacts/utf8_text.h"
#include "matching/card_uid.h"
#include "matching/phone_key.h"

namespace contacts {

bool RecordEngine::Impl::checkTexts(std::span<const std::string> texts) {
    if (!file) {
        error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    const auto& fields = file->fields;
    if (texts.size() != fields.size()) {
        error = {ErrorKind::refused, "一条记录应有 " + std::to_string(fields.size()) +
                                         " 个字段，现在给了 " + std::to_string(texts.size()) +
                                         " 个。"};
        return false;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const auto characters = countCharacters(texts[k]);
        if (!characters) {
            error = {ErrorKind::refused,
                     inQuotes(fields[k].name) + "里有无法识别的文字（不是有效的 UTF-8）。"};
            return false;
        }
        if (*characters > static_cast<std::size_t>(fields[k].maxLength)) {
            error = {ErrorKind::refused,
                     inQuotes(fields[k].name) + "最多 " + std::to_string(fields[k].maxLength) +
                         " 个字，现在有 " + std::to_string(*characters) + " 个字。"};
            return false;
        }
        if (!isOneLine(texts[k])) {
            error = {ErrorKind::refused,
                     inQuotes(fields[k].name) + "里有换行符或控制字符，一个字段只能是一行文字。"};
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

int RecordEngine::Impl::keepKeys(std::int64_t rowid, std::span<const std::string> texts,
                                 const StoredCard* card) {
    const std::string_view phone = texts.size() >= static_cast<std::size_t>(phoneField)
                                       ? std::string_view(texts[phoneField - 1])
                                       : std::string_view();
    RecordKeys keys;
    keys.phone = matching::phoneKey(phone, phoneRegion);
    keys.source = keySource(phone);
    if (card != nullptr && !card->vcard.empty()) {
        keys.uid = matching::cardUid(card->vcard);
    }
    return putKeyRow(file->putKeys, file->db.get(), rowid, keys, card != nullptr);
}

void RecordEngine::Impl::keepTexts(std::span<const std::string> texts) {
    file->scanName = nullptr;
    file->currentUnreadable = false;
    file->current.clear();
    for (const std::string& text : texts) {
        file->current.push_back(FieldValue{true, text});
    }
}

void RecordEngine::setPhoneRegion(std::string_view region) {
    impl_->phoneRegion = region;
}

const std::string& RecordEngine::phoneRegion() const {
    return impl_->phoneRegion;
}

bool RecordEngine::checkRecord(std::span<const std::string> texts) {
    return impl_->checkTexts(texts);
}

namespace {

constexpr ChangeTexts modifyTexts{"无法修改记录。", "不能确定记录是否已经修改："};
constexpr ChangeTexts deleteTexts{"无法删除记录。", "不能确定记录是否已经删除："};

}  // namespace

ChangeOutcome rowHolds(sqlite3* db, int fieldCount, std::int64_t rowid,
                       std::span<const std::string> texts) {
    sqlite::Statement select;
    int rc = select.prepare(
        db, "SELECT " + recordColumnList(fieldCount) + " FROM records WHERE rowid = ?");
    if (rc == SQLITE_OK) {
        rc = select.bindInt64(1, rowid);
    }
    if (rc == SQLITE_OK) {
        rc = select.step();
    }
    if (rc == SQLITE_DONE) {
        return ChangeOutcome::notSaved;
    }
    if (rc != SQLITE_ROW) {
        return ChangeOutcome::unknown;
    }
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const int column = static_cast<int>(k);
        if (select.columnType(column) != SQLITE_TEXT || select.columnText(column) != texts[k]) {
            return ChangeOutcome::notSaved;
        }
    }
    return ChangeOutcome::saved;
}

namespace {

// A journal that still begins with its magic is hot: SQLite rolls it back at the next read that
// works, whoever reads, so the change it guards is not in the file.
bool journalIsHot(sqlite3* db) {
    const char* journal = sqlite3_filename_journal(sqlite3_db_filename(db, "main"));
    return journal != nullptr && journalStartsHot(journal);
}

// The file asked through this connection: after an I/O error SQLite drops its cache and, holding
// the exclusive lock, replays the journal first, which syncs. While syncs keep failing that read
// fails too, so a read-only connection that takes no lock asks the file as it is; the journal is
// not hot then, so no replay would change what it reads. Neither closes the file, whose close
// would drop the lock and let another program in.
ChangeOutcome askFile(sqlite3* db, const InFile& inFile) {
    const ChangeOutcome outcome = inFile(db);
    if (outcome != ChangeOutcome::unknown) {
        return outcome;
    }
    sqlite3* raw = nullptr;
    sqlite3_open_v2(sqlite3_db_filename(db, "main"), &raw, SQLITE_OPEN_READONLY, "unix-none");
    const sqlite::Database reader(raw);
    return raw != nullptr && sqlite3_errcode(raw) == SQLITE_OK ? inFile(raw)
                                                               : ChangeOutcome::unknown;
}

ChangeOutcome inverse(ChangeOutcome outcome) {
    switch (outcome) {
        case ChangeOutcome::saved:
            return ChangeOutcome::notSaved;
        case ChangeOutcome::notSaved:
            return ChangeOutcome::saved;
        default:
            return outcome;
    }
}

}  // namespace

// A failed COMMIT: the file is asked what it holds. Any other failure came before the commit,
// and SQLite has undone the transaction.
bool RecordEngine::Impl::settleFailedCommit(const ChangeTexts& texts, const InFile& inFile) {
    const SqliteFailure failure = lastFailure();
    sqlite3* db = file->db.get();
    // Only a file outside any transaction tells what was committed.
    if (sqlite3_get_autocommit(db) == 0) {
        sqlite::execute(db, "ROLLBACK");
    }
    const bool hot = journalIsHot(db);
    if (hot) {
        // Rolled back now through the lock this connection holds, when the disk lets it:
        // left hot, the next open would take it for a change nobody was told of.
        sqlite::execute(db, "SELECT count(*) FROM sqlite_schema");
    }
    const ChangeOutcome outcome = hot ? ChangeOutcome::notSaved : askFile(db, inFile);
    switch (outcome) {
        case ChangeOutcome::saved:
            warnSavedDespite(failure);
            return true;
        case ChangeOutcome::notSaved:
            error = sqliteFailure(texts.refused, failure.code, failure.systemError,
                                  failure.message.c_str());
            return false;
        default:
            failUncertain(texts.uncertain, failure);
            return false;
    }
}

bool RecordEngine::Impl::refuseDuringImport() {
    if (file && file->import) {
        error = {ErrorKind::refused, "正在导入记录，要等导入结束才能进行这项操作。"};
        return true;
    }
    if (file && file->sync) {
        error = {ErrorKind::refused, "正在同步联系人，要等同步结束才能进行这项操作。"};
        return true;
    }
    return false;
}

bool RecordEngine::Impl::beginChange() {
    warning.clear();
    if (!file) {
        error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    if (refuseDuringImport()) {
        return false;
    }
    // No change relies on a count the running recount has not yet compared.
    bool done = false;
    if (file->recount != nullptr && !recountUntil(Recount::Clock::time_point::max(), done)) {
        return false;
    }
    settleUncertain();
    return true;
}

bool RecordEngine::addRecord(std::span<const std::string> texts) {
    if (!impl_->beginChange() || !impl_->checkTexts(texts)) {
        return false;
    }
    OpenFile& open = *impl_->file;
    std::int64_t rowid = 0;
    {
        sqlite::Transaction transaction(open.db.get());
        if (transaction.begin() != SQLITE_OK || !impl_->bindTexts(open.insertRow, texts) ||
            open.insertRow.step() != SQLITE_DONE) {
            impl_->failWith(addTexts.refused);
            open.insertRow.reset();
            return false;
        }
        open.insertRow.reset();
        rowid = sqlite3_last_insert_rowid(open.db.get());
        const StoredCard noCard;
        if (impl_->keepKeys(rowid, texts, &noCard) != SQLITE_OK ||
            updateFindIndex(open.db.get()) != SQLITE_OK) {
            impl_->failWith(addTexts.refused);
            return false;
        }
        if (transaction.commit() != SQLITE_OK &&
            !impl_->settleFailedCommit(addTexts, [&](sqlite3* db) {
                return rowHolds(db, open.fieldCount(), rowid, texts);
            })) {
            return false;
        }
    }
    // SQLite gives a new row the largest rowid plus one, so this is the end of the file.
    open.count += 1;
    open.rowid = rowid;
    open.number = open.count;
    impl_->keepTexts(texts);
    return true;
}

// Every record is checked before the import begins, so that a refused one writes nothing.
bool RecordEngine::addRecords(std::span<const std::vector<std::string>> records) {
    if (!impl_->beginChange()) {
        return false;
    }
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (!impl_->checkTexts(records[k])) {
            impl_->error.text = "第 " + std::to_string(k + 1) + " 条记录：" + impl_->error.text;
            return false;
        }
    }
    if (records.empty()) {
        return true;
    }
    if (!beginImport()) {
        return false;
    }
    for (const std::vector<std::string>& record : records) {
        // A failure has ended the import, rolled back.
        if (!importRecord(record)) {
            return false;
        }
    }
    return commitImport();
}

bool RecordEngine::modifyRecord(std::span<const std::string> texts) {
    if (!impl_->beginChange() || !impl_->file->hasCurrent()) {
        impl_->error = {ErrorKind::refused, "没有当前记录，无法修改。"};
        return false;
    }
    if (impl_->file->currentUnreadable) {
        impl_->error = {ErrorKind::unreadable, "当前记录无法读出，不能修改。"};
        return false;
    }
    if (!impl_->checkTexts(texts)) {
        return false;
    }
    OpenFile& open = *impl_->file;
    sqlite::Statement& update = open.updateRow;
    {
        sqlite::Transaction transaction(open.db.get());
        const int rowidIndex = open.fieldCount() + 1;
        if (transaction.begin() != SQLITE_OK || !impl_->bindTexts(update, texts) ||
            update.bindInt64(rowidIndex, open.rowid) != SQLITE_OK || update.step() != SQLITE_DONE) {
            impl_->failWith(modifyTexts.refused);
            update.reset();
            return false;
        }
        update.reset();
        if (sqlite3_changes(open.db.get()) != 1) {
            impl_->error = {ErrorKind::unreadable, "当前记录在联系人文件中找不到了，无法修改。"};
            return false;
        }
        if (impl_->keepKeys(open.rowid, texts) != SQLITE_OK ||
            updateFindIndex(open.db.get()) != SQLITE_OK) {
            impl_->failWith(modifyTexts.refused);
            return false;
        }
        if (transaction.commit() != SQLITE_OK &&
            !impl_->settleFailedCommit(modifyTexts, [&](sqlite3* db) {
                return rowHolds(db, open.fieldCount(), open.rowid, texts);
            })) {
            return false;
        }
    }
    impl_->keepTexts(texts);
    return true;
}

void RecordEngine::deleteRecord() {
    if (impl_->file && impl_->file->hasCurrent() && impl_->file->rowid != 0) {
        impl_->file->marked.insert(impl_->file->rowid);
    }
}

bool RecordEngine::purgeDeleted() {
    if (!impl_->file) {
        return true;
    }
    if (!impl_->beginChange()) {
        return false;
    }
    if (impl_->file->marked.empty()) {
        return true;
    }
    OpenFile& open = *impl_->file;
    std::int64_t removedCount = 0;
    {
        sqlite::Transaction transaction(open.db.get());
        bool removed = transaction.begin() == SQLITE_OK;
        for (auto mark = open.marked.begin(); removed && mark != open.marked.end(); ++mark) {
            open.deleteRow.reset();
            removed = open.deleteRow.bindInt64(1, *mark) == SQLITE_OK &&
                      open.deleteRow.step() == SQLITE_DONE;
            removedCount += sqlite3_changes(open.db.get());
        }
        open.deleteRow.reset();
        if (!removed) {
            // Nothing was removed from the file, so the records and their marks stay as they are.
            impl_->failWith(deleteTexts.refused);
            return false;
        }
        // One transaction: any one of the marked rows tells for all of them.
        const std::int64_t marked = *open.marked.begin();
        if (updateFindIndex(open.db.get()) != SQLITE_OK) {
            impl_->failWith(deleteTexts.refused);
            return false;
        }
        if (transaction.commit() != SQLITE_OK &&
            !impl_->settleFailedCommit(deleteTexts, [&](sqlite3* db) {
                return inverse(rowHolds(db, open.fieldCount(), marked, {}));
            })) {
            return false;
        }
    }
    open.marked.clear();
    open.count -= removedCount;
    if (open.count == 0) {
        open.clearCursor();
        return true;
    }
    impl_->placeAfterRemoval();
    return true;
}

}  // namespace contacts
