// Searches: findRecord asks a condition of each record in file order; findRecordNamed asks it
// only of the records that the name index offers, which gives the same record far sooner.
#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"

namespace contacts {

// One findRecord in progress: its condition and the number of the record being visited.
struct Scan {
    const std::function<bool()>* condition;
    std::int64_t number;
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
    open.rowid = sqlite3_value_int64(arguments[0]);
    open.number = scan.number++;
    open.scanName = arguments[1];
    open.scanLoaded = false;
    // No exception may cross SQLite's C frames: one ends the search as a failure instead.
    try {
        const bool found = (*scan.condition)();
        open.scanName = nullptr;
        sqlite3_result_int(context, found ? 1 : 0);
    } catch (const std::bad_alloc&) {
        open.scanName = nullptr;
        sqlite3_result_error_nomem(context);
    } catch (...) {
        open.scanName = nullptr;
        sqlite3_result_error(context, "the search condition failed", -1);
    }
}

// Where a search starts and where a search without a record goes back to.
struct SearchStart {
    std::int64_t rowid;
    std::int64_t number;
};

// The current record, found again by its number if a move lost it; nothing when there is no
// file or no record to search (or it cannot be found: the search has then failed).
std::optional<SearchStart> beginSearch(RecordEngine::Impl& impl) {
    if (!impl.file) {
        return std::nullopt;
    }
    OpenFile& open = *impl.file;
    open.findFailed = false;
    if (!open.hasCurrent()) {
        return std::nullopt;
    }
    if (open.rowid == 0) {
        impl.moveToNumber(open.number);
    }
    if (open.rowid == 0) {
        open.findFailed = true;
        return std::nullopt;
    }
    return SearchStart{open.rowid, open.number};
}

// The first record at or after from that the name index offers: the first with exactly this
// name, or an earlier one whose name is not a text at all (reading it ends the program, as a
// scan would have). SQLITE_ROW with its rowid, SQLITE_DONE when there is none.
int nextCandidate(OpenFile& open, std::string_view name, std::int64_t from,
                  std::int64_t& candidate) {
    std::int64_t named = 0;
    std::int64_t untyped = 0;
    open.namedRow.reset();
    int rc = open.namedRow.bindText(1, name);
    if (rc == SQLITE_OK && (rc = open.namedRow.bindInt64(2, from)) == SQLITE_OK) {
        rc = stepRowid(open.namedRow, named);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return rc;
    }
    open.untypedNameRow.reset();
    int untypedRc = open.untypedNameRow.bindInt64(1, from);
    if (untypedRc == SQLITE_OK) {
        untypedRc = stepRowid(open.untypedNameRow, untyped);
    }
    if (untypedRc != SQLITE_ROW && untypedRc != SQLITE_DONE) {
        return untypedRc;
    }
    if (rc == SQLITE_DONE && untypedRc == SQLITE_DONE) {
        return SQLITE_DONE;
    }
    candidate = rc == SQLITE_DONE          ? untyped
                : untypedRc == SQLITE_DONE ? named
                                           : std::min(named, untyped);
    return SQLITE_ROW;
}

// The failure of a search that met a record it could not read.
EngineError searchFailure(const OpenFile& open) {
    return sqlite::errorOf("查找记录时出错。", open.db.get());
}

// A search that ended without a record: back where it started, and a failure told after that
// move, so that the move's own outcome cannot hide it.
bool endSearch(RecordEngine::Impl& impl, const SearchStart& start,
               const std::optional<EngineError>& failure) {
    impl.moveTo(start.rowid, start.number);
    if (failure) {
        impl.file->findFailed = true;
        impl.error = *failure;
    }
    return false;
}

}  // namespace

int registerVisitRecord(OpenFile& open) {
    return sqlite3_create_function_v2(open.db.get(), "visit_record", 2,
                                      SQLITE_UTF8 | SQLITE_DIRECTONLY, &open, visitRecord, nullptr,
                                      nullptr, nullptr);
}

bool RecordEngine::findRecord(const std::function<bool()>& condition) {
    const std::optional<SearchStart> start = beginSearch(*impl_);
    if (!start) {
        return false;
    }
    OpenFile& open = *impl_->file;
    Scan scan{&condition, start->number};
    const ScanGuard guard(open, scan);
    // Prepared for each search, so that a condition may itself search without harm.
    sqlite::Statement search;
    int rc = search.prepare(open.db.get(),
                            "SELECT rowid FROM records WHERE rowid >= ?1 AND "
                            "visit_record(rowid, f1) ORDER BY rowid LIMIT 1");
    if (rc == SQLITE_OK) {
        rc = search.bindInt64(1, start->rowid);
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
    return endSearch(*impl_, *start,
                     rc == SQLITE_DONE ? std::nullopt : std::optional(searchFailure(open)));
}

bool RecordEngine::findRecordNamed(std::string_view name, const std::function<bool()>& condition) {
    const std::optional<SearchStart> start = beginSearch(*impl_);
    if (!start) {
        return false;
    }
    OpenFile& open = *impl_->file;
    std::int64_t from = start->rowid;
    for (;;) {
        std::int64_t candidate = 0;
        std::int64_t number = 0;
        int rc = nextCandidate(open, name, from, candidate);
        if (rc == SQLITE_ROW) {
            rc = open.ranks.numberOf(candidate, number);
        }
        if (rc == SQLITE_DONE) {
            return endSearch(*impl_, *start, std::nullopt);
        }
        if (rc != SQLITE_OK) {
            return endSearch(*impl_, *start, searchFailure(open));
        }
        impl_->moveTo(candidate, number);
        if (open.currentUnreadable) {
            return endSearch(*impl_, *start, impl_->error);
        }
        // The condition decides, as in a scan; a candidate it turns down is passed over.
        if (condition()) {
            return true;
        }
        from = candidate + 1;
    }
}

}  // namespace contacts
