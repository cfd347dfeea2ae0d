// The full recount of the open file's counts, made after the first card, and the repair it
// leads to.
#include <algorithm>
#include <utility>

#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"
#include "contacts/record_file_repair.h"

namespace contacts {

bool RecordEngine::verifyCounts() {
    OpenFile* open = impl_->file.get();
    if (open == nullptr) {
        impl_->error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    if (open->scan != nullptr) {
        return true;
    }
    // The open import's rows are counted only at its commit.
    if (impl_->refuseDuringImport()) {
        return false;
    }
    sqlite3* db = open->db.get();
    bool agrees = false;
    const int rc = recountAgrees(db, agrees);
    // The recount reads every block, and its pages would push out the current record's: they
    // are dropped and the current record read again, so that the cache is as the last move
    // left it.
    sqlite3_db_release_memory(db);
    if (rc != SQLITE_OK) {
        return true;
    }
    if (agrees) {
        if (open->rowid != 0 && !open->currentUnreadable && open->hasCurrent()) {
            impl_->moveTo(open->rowid, open->number);
        }
        return true;
    }
    if (!rebuildCounts(db, "联系人文件里的记录计数不对，无法重新计算。", impl_->error)) {
        return false;
    }
    std::int64_t count = 0;
    if (countedTotal(db, count) != SQLITE_OK) {
        impl_->failWith("无法检查联系人文件里的记录计数。");
        return false;
    }
    impl_->repairNotice = countsRepairedText;
    open->count = count;
    if (count == 0) {
        open->clearCursor();
        return true;
    }
    // The same record under its right number; one that could not be found is looked up again
    // by the number it had.
    std::int64_t number = 0;
    if (open->rowid != 0 && open->ranks.numberOf(open->rowid, number) == SQLITE_OK && number >= 1 &&
        number <= count) {
        impl_->moveTo(open->rowid, number);
    } else {
        impl_->moveToNumber(std::clamp<std::int64_t>(open->number, 1, count));
    }
    return true;
}

std::string RecordEngine::takeRepairNotice() {
    return std::exchange(impl_->repairNotice, std::string());
}

}  // namespace contacts
