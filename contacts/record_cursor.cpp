// The cursor's moves: each finds its record by rowid order through SQLite, and knows the new
// record number from the move itself.
#include <algorithm>

#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"

namespace contacts {

namespace {

// The record next to the cursor's, or nothing at either end: one step of the rowid index.
void stepTo(RecordEngine::Impl& impl, sqlite::Statement& neighbour, std::int64_t number) {
    OpenFile& open = *impl.file;
    std::int64_t rowid = 0;
    neighbour.reset();
    int rc = neighbour.bindInt64(1, open.rowid);
    if (rc == SQLITE_OK) {
        rc = stepRowid(neighbour, rowid);
    }
    // The callers ask only for a target within 1 to count, so a neighbour that isn't there means
    // the record was lost, just like a read error.
    if (rc == SQLITE_ROW) {
        impl.moveTo(rowid, number);
    } else {
        impl.lostRecord(number);
    }
}

void moveToEnd(RecordEngine::Impl& impl, sqlite::Statement& end, std::int64_t number) {
    std::int64_t rowid = 0;
    if (stepRowid(end, rowid) == SQLITE_ROW) {
        impl.moveTo(rowid, number);
    } else {
        impl.lostRecord(number);
    }
}

}  // namespace

// Runs after purgeDeleted has lowered the count and found it above zero. The cursor's own row may
// be gone, so the search starts at its old rowid: with rows 1 to 4, the cursor on 2 and rows 2 and
// 3 removed, it lands on row 4, now number 2.
void RecordEngine::Impl::placeAfterRemoval() {
    OpenFile& open = *file;
    std::int64_t next = 0;
    open.rowAtOrAfter.reset();
    int rc = open.rowAtOrAfter.bindInt64(1, open.rowid);
    if (rc == SQLITE_OK) {
        rc = stepRowid(open.rowAtOrAfter, next);
    }
    std::int64_t number = 0;
    // The number is worked out afresh, because rows removed before the cursor shift it even when
    // the cursor's own row survives.
    if (rc == SQLITE_ROW && open.ranks.numberOf(next, number) == SQLITE_OK) {
        moveTo(next, number);
    } else if (rc == SQLITE_DONE) {
        // Nothing is left at or after the old place, so the last record becomes current.
        moveToEnd(*this, open.lastRow, open.count);
    } else {
        // The old number may now lie past the end: number 9 with 6 records left becomes 6.
        lostRecord(std::min(open.number, open.count));
    }
}

void RecordEngine::goFirst() {
    impl_->settleUncertain();
    if (impl_->file && impl_->file->hasCurrent()) {
        moveToEnd(*impl_, impl_->file->firstRow, 1);
    }
}

void RecordEngine::goLast() {
    impl_->settleUncertain();
    if (impl_->file && impl_->file->hasCurrent()) {
        moveToEnd(*impl_, impl_->file->lastRow, impl_->file->count);
    }
}

void RecordEngine::skipRecords(std::int64_t count) {
    impl_->settleUncertain();
    if (!impl_->file || !impl_->file->hasCurrent()) {
        return;
    }
    OpenFile& open = *impl_->file;
    const std::int64_t at = open.number;
    const std::int64_t last = open.count;
    // Compared before adding, so that no count can overflow.
    std::int64_t target = at;
    // At record 3 of 10, a count of 7 or more gives 10 and a count of 2 gives 5; backwards, -2 or
    // less gives 1.
    if (count > 0) {
        target = count >= last - at ? last : at + count;
    } else if (count < 0) {
        target = count <= 1 - at ? 1 : at + count;
    }
    // A rowid of 0 is what lostRecord leaves. There is then no row to step from, so the move goes
    // by number through the ranks.
    if (open.rowid != 0 && target == at + 1) {
        stepTo(*impl_, open.nextRow, target);
    } else if (open.rowid != 0 && target == at - 1) {
        stepTo(*impl_, open.previousRow, target);
    } else if (open.rowid != 0 && target == at) {
        // Staying in place still reads the record again from the file.
        impl_->moveTo(open.rowid, at);
    } else {
        impl_->moveToNumber(target);
    }
}

std::int64_t RecordEngine::recordNumber() const {
    impl_->settleUncertain();
    if (!impl_->file || !impl_->file->hasCurrent()) {
        return 0;
    }
    return impl_->file->number;
}

std::int64_t RecordEngine::recordCount() const {
    impl_->settleUncertain();
    return impl_->file ? impl_->file->count : 0;
}

}  // namespace contacts
