// The streamed import: one write transaction held across the calls. Inside it the trigger that
// counts each new row is dropped, and at the commit the new rows are counted by one grouped
// insert per level and the trigger made again, before COMMIT: a rollback or a crash brings back
// the schema with the rest. The find index's trigger for new rows goes the same way: the new
// rows are indexed in one pass at the commit.
#include "contacts/failure_text.h"
#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/record_find_index.h"

namespace contacts {

namespace {

constexpr const char* noImportText = "没有进行中的导入。";

// In KiB, as a negative cache_size gives it: the peak of a million-card import stays under 32 MiB.
constexpr int importCacheKiB = 6144;

}  // namespace

// A cache size that cannot be set leaves the default: only the speed differs.
ImportCache::ImportCache(sqlite3* db) : db_(db) {
    int rc = SQLITE_OK;
    if (pragmaInt(db, "PRAGMA cache_size", before_, rc)) {
        const std::string size = "PRAGMA cache_size = -" + std::to_string(importCacheKiB);
        set_ = sqlite::execute(db, size.c_str()) == SQLITE_OK;
    }
}

ImportCache::~ImportCache() {
    if (set_) {
        const std::string restore = "PRAGMA cache_size = " + std::to_string(before_);
        sqlite::execute(db_, restore.c_str());
    }
}

bool RecordEngine::beginImport() {
    if (!impl_->beginChange()) {
        return false;
    }
    OpenFile& open = *impl_->file;
    sqlite3* db = open.db.get();
    auto session = std::make_unique<ImportSession>(db);
    const std::string dropCounting = std::string("DROP TRIGGER ") + recordsAddedTrigger;
    int rc = session->transaction.begin();
    if (rc == SQLITE_OK) {
        rc = stepRowid(open.lastRow, session->rowidBefore);
        rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    if (rc == SQLITE_OK) {
        rc = sqlite::execute(db, dropCounting.c_str());
    }
    if (rc == SQLITE_OK) {
        rc = beginFindAppend(db);
    }
    if (rc != SQLITE_OK) {
        impl_->failWith(addTexts.refused);
        return false;
    }
    open.import = std::move(session);
    return true;
}

bool RecordEngine::importRecord(std::span<const std::string> texts, const StoredCard& card) {
    if (!impl_->file || !impl_->file->import) {
        impl_->error = {ErrorKind::refused, noImportText};
        return false;
    }
    if (!impl_->checkTexts(texts)) {
        return false;
    }
    OpenFile& open = *impl_->file;
    ImportSession& session = *open.import;
    sqlite3* db = open.db.get();
    bool added = impl_->bindTexts(open.insertRow, texts) && open.insertRow.step() == SQLITE_DONE;
    open.insertRow.reset();
    const std::int64_t rowid = sqlite3_last_insert_rowid(db);
    added = added && impl_->keepKeys(rowid, texts, &card) == SQLITE_OK;
    if (added && !card.empty()) {
        sqlite::Statement& insert = open.insertCard;
        insert.reset();
        added = insert.bindInt64(1, rowid) == SQLITE_OK &&
                insert.bindText(2, card.vcard) == SQLITE_OK &&
                insert.bindText(3, card.derived) == SQLITE_OK && insert.step() == SQLITE_DONE;
        insert.reset();
    }
    if (!added) {
        // The cause is read before the rollback clears it.
        impl_->failWith(addTexts.refused);
        open.import.reset();
        return false;
    }
    session.added += 1;
    session.lastRowid = rowid;
    session.lastTexts.assign(texts.begin(), texts.end());
    return true;
}

// The name index compares field 1 byte for byte with a text; a field 1 that is not a text (a
// number or bytes another tool stored) never equals one, so such a record is never the name's.
bool RecordEngine::hasRecordNamed(std::string_view name, bool& found) {
    found = false;
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    sqlite::Statement& exists = impl_->file->namedExists;
    exists.reset();
    int rc = exists.bindText(1, name);
    if (rc == SQLITE_OK) {
        rc = exists.step();
    }
    if (rc == SQLITE_ROW) {
        found = exists.columnInt64(0) != 0;
    } else {
        impl_->failWith("查找同名记录时出错。");
    }
    exists.reset();
    return rc == SQLITE_ROW;
}

std::int64_t RecordEngine::importedCount() const {
    return impl_->file && impl_->file->import ? impl_->file->import->added : 0;
}

bool RecordEngine::commitImport() {
    impl_->warning.clear();
    if (!impl_->file || !impl_->file->import) {
        impl_->error = {ErrorKind::refused, noImportText};
        return false;
    }
    OpenFile& open = *impl_->file;
    // The import ends here whatever happens; what is not committed rolls back with the session.
    const std::unique_ptr<ImportSession> session = std::move(open.import);
    if (session->added == 0 && session->completedRowid == 0) {
        return true;
    }
    sqlite3* db = open.db.get();
    const std::string counting =
        appendedFillSql(session->rowidBefore) + schemaObjectSql(recordsAddedTrigger) + ";";
    if (sqlite::execute(db, counting.c_str()) != SQLITE_OK ||
        endFindAppend(db, session->rowidBefore) != SQLITE_OK) {
        impl_->failWith(addTexts.refused);
        return false;
    }
    // One transaction: the last row added (or completed, when none was added) tells for all.
    const bool added = session->added > 0;
    const std::int64_t telling = added ? session->lastRowid : session->completedRowid;
    const std::vector<std::string>& told = added ? session->lastTexts : session->completedTexts;
    if (session->transaction.commit() != SQLITE_OK &&
        !impl_->settleFailedCommit(addTexts, [&](sqlite3* file) {
            return rowHolds(file, open.fieldCount(), telling, told);
        })) {
        return false;
    }
    if (!added) {
        // Only completed: the count stands, and the current record is read again.
        if (open.hasCurrent() && open.rowid != 0) {
            impl_->moveTo(open.rowid, open.number);
        }
        return true;
    }
    // SQLite gives each new row the largest rowid plus one, so they are the end of the file.
    open.count += session->added;
    open.rowid = session->lastRowid;
    open.number = open.count;
    impl_->keepTexts(session->lastTexts);
    return true;
}

void RecordEngine::rollbackImport() {
    if (impl_->file) {
        impl_->file->import.reset();
    }
}

bool RecordEngine::importOpen() const {
    return impl_->file && impl_->file->import;
}

bool RecordEngine::readCard(StoredCard& card) {
    card = {};
    OpenFile* open = impl_->file.get();
    if (open == nullptr) {
        impl_->error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    if (!open->hasCurrent()) {
        return true;
    }
    if (open->rowid == 0 || open->currentUnreadable) {
        impl_->error = {ErrorKind::unreadable, "当前记录无法读出。"};
        return false;
    }
    sqlite::Statement& select = open->selectCard;
    select.reset();
    int rc = select.bindInt64(1, open->rowid);
    if (rc == SQLITE_OK) {
        rc = select.step();
    }
    if (rc == SQLITE_ROW) {
        card.vcard = select.columnText(0);
        card.derived = select.columnText(1);
    } else if (rc != SQLITE_DONE) {
        impl_->failWith("无法读出当前记录的名片。");
    }
    select.reset();
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace contacts
