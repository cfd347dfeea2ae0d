// The full recount of the open file's counts, made after the first card (at once, or in slices
// between the window's events), and the repair it leads to.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"
#include "contacts/record_file_repair.h"

namespace contacts {

bool RecordEngine::verifyCounts() {
    bool done = false;
    return impl_->recountUntil(Recount::Clock::time_point::max(), done);
}

void RecordEngine::beginCountCheck() {
    OpenFile* open = impl_->file.get();
    if (open != nullptr && open->recount == nullptr && !open->countsChecked) {
        open->recount = std::make_unique<Recount>(open->db.get());
    }
}

bool RecordEngine::continueCountCheck(std::chrono::microseconds budget, bool& done) {
    OpenFile* open = impl_->file.get();
    if (open != nullptr && open->recount == nullptr && open->countsChecked) {
        done = true;
        return true;
    }
    return impl_->recountUntil(Recount::Clock::now() + budget, done);
}

bool RecordEngine::countCheckRunning() const {
    return impl_->file != nullptr && impl_->file->recount != nullptr;
}

bool RecordEngine::Impl::recountUntil(Recount::Clock::time_point deadline, bool& done) {
    done = false;
    OpenFile* open = file.get();
    if (open == nullptr) {
        error = {ErrorKind::refused, "没有打开的联系人文件。"};
        done = true;
        return false;
    }
    if (open->scan != nullptr) {
        return true;
    }
    // The open import's rows are counted only at its commit.
    if (refuseDuringImport()) {
        done = true;
        return false;
    }
    sqlite3* db = open->db.get();
    if (open->recount == nullptr) {
        open->recount = std::make_unique<Recount>(db);
    }
    bool finished = false;
    const int rc = open->recount->step(deadline, finished);
    if (rc == SQLITE_OK && !finished) {
        return true;
    }
    const bool agrees = open->recount->agrees();
    open->recount.reset();
    open->countsChecked = true;
    done = true;
    // The recount reads every block, and its pages would push out the current record's: they
    // are dropped and the current record read again, so that the cache is as the last move
    // left it.
    sqlite3_db_release_memory(db);
    if (rc != SQLITE_OK) {
        return true;
    }
    if (agrees) {
        if (open->rowid != 0 && !open->currentUnreadable && open->hasCurrent()) {
            moveTo(open->rowid, open->number);
        }
        return true;
    }
    if (!rebuildCounts(db, "联系人文件里的记录计数不对，无法重新计算。", error)) {
        return false;
    }
    std::int64_t count = 0;
    if (countedTotal(db, count) != SQLITE_OK) {
        failWith("无法检查联系人文件里的记录计数。");
        return false;
    }
    repairNotice = countsRepairedText;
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
        moveTo(open->rowid, number);
    } else {
        moveToNumber(std::clamp<std::int64_t>(open->number, 1, count));
    }
    return true;
}

std::string RecordEngine::takeRepairNotice() {
    return std::exchange(impl_->repairNotice, std::string());
}

}  // namespace contacts
