// The sync state read: the account, the lookups of one link, and the streams the sync walks,
// each one statement over the open file.
#include "contacts/record_sync.h"

#include <charconv>

#include "contacts/engine_inside.h"
#include "contacts/record_card_hash.h"
#include "contacts/record_file.h"
#include "contacts/record_sync_account.h"
#include "contacts/record_sync_rows.h"

namespace contacts {

namespace {

// Prepare, bind and step failures of the statements here all end in eachRow, which reports them
// under this one text.
constexpr const char* readLeadIn = "无法读出同步状态。";

// A record's fields differ from its link's base: the engine's values compared byte for byte, a
// value that is not text always differing; or its whole card is not the one last in step; or the
// link was never synced.
std::string localChangeCondition() {
    // The text names the aliases l, r, c and h, so it only works in a statement that joins them as
    // linkedRecords does. A link without a stored hash gives a NULL h.hash, and its card then
    // never counts as changed. The outer parentheses keep the ORs together when a caller puts AND
    // in front.
    std::string condition =
        "(l.base = '' OR (h.hash IS NOT NULL AND h.hash <> card_hash(c.vcard, c.derived))";
    for (int number = 1; number <= contactFieldCount; ++number) {
        const std::string n = std::to_string(number);
        // The typeof test has to stand beside the comparison: for a NULL field, r.f2 <> l.b2 is
        // NULL and not true, so the change would be missed, while typeof gives 'null', which
        // differs from 'text'.
        condition += " OR typeof(r.f" + n + ") <> 'text' OR r.f" + n + " <> l.b" + n;
    }
    return condition + ")";
}

// The links with their records, in link order: one pass over the links, one rowid lookup each.
std::string linkedRecords(sqlite3* db) {
    // SQLite keeps the table order of a CROSS JOIN, so sync_links stays the outer loop. It is an
    // inner join: a link whose record is gone yields no row. The two LEFT JOINs keep links that
    // have no card or no stored hash.
    return " FROM sync_links AS l CROSS JOIN records AS r ON r.rowid = l.record"
           " LEFT JOIN cards AS c ON c.record = r.rowid LEFT JOIN " +
           cardHashSource(db) + " AS h ON h.uid = l.uid";
}

// Each row of a statement, prepared by prepare, to each; false with the engine's error set.
template <typename Row>
bool eachRow(RecordEngine::Impl& impl, const std::string& sql,
             const std::function<int(sqlite::Statement&)>& bind,
             const std::function<Row(const sqlite::Statement&)>& read,
             const std::function<bool(const Row&)>& each) {
    // The statement belongs to this call and stays open while each runs, so a callback works in
    // the middle of a read on the same connection. The row it gets is a temporary: whatever must
    // outlast the call has to be copied.
    sqlite::Statement select;
    int rc = select.prepare(impl.file->db.get(), sql);
    if (rc == SQLITE_OK) {
        rc = bind(select);
    }
    while (rc == SQLITE_OK && (rc = select.step()) == SQLITE_ROW) {
        if (!each(read(select))) {
            // A callback that answers false ends the walk early, and that is still success. True
            // therefore means that nothing failed, not that every row was seen.
            return true;
        }
        // The loop condition needs SQLITE_OK to step again, and step left SQLITE_ROW here. With
        // two rows, rc goes ROW, OK, ROW, OK, DONE.
        rc = SQLITE_OK;
    }
    // A failed prepare or bind skips the loop and arrives here with its own code, as a failed step
    // does. An empty result arrives with SQLITE_DONE and is a success without a call to each.
    if (rc != SQLITE_DONE) {
        impl.failWith(readLeadIn);
        return false;
    }
    return true;
}

// The first row, if any, into found.
template <typename Row>
bool firstRow(RecordEngine::Impl& impl, const std::string& sql,
              const std::function<int(sqlite::Statement&)>& bind,
              const std::function<Row(const sqlite::Statement&)>& read, std::optional<Row>& found) {
    // Cleared first, so that true with found empty means that no row matched. The callback stops
    // after one row, so the SQL needs no LIMIT for correctness.
    found.reset();
    return eachRow<Row>(impl, sql, bind, read, [&found](const Row& row) {
        found = row;
        return false;
    });
}

SyncLink linkRow(const sqlite::Statement& row) {
    // Reads from column 0, so linkColumns must come first in the SELECT of each statement that
    // uses this reader.
    return sync_rows::readLink(row, 0);
}

std::function<int(sqlite::Statement&)> bindInt(std::int64_t value) {
    return [value](sqlite::Statement& statement) { return statement.bindInt64(1, value); };
}

std::function<int(sqlite::Statement&)> bindText(const std::string& text) {
    // Holds a reference, unlike bindInt, which copies its value. The string must outlive the
    // returned function: callers pass their own parameters, which last through the whole read.
    return [&text](sqlite::Statement& statement) { return statement.bindText(1, text); };
}

bool parseInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto [at, failed] = std::from_chars(text.data(), end, value);
    // The number must take up the whole text: "30" gives 30, while "30m" stops at the m and is
    // refused, as are an empty text and a number too large for int. For "30m" value has already
    // been set to 30, so it counts only when the answer is true.
    return failed == std::errc() && at == end;
}

bool exists(RecordEngine::Impl& impl, const std::string& sql, bool& any) {
    std::optional<bool> found;
    // SELECT EXISTS gives exactly one row, 0 or 1, so found stays empty only when the read failed,
    // and any is then false. Nothing is bound, so sql must have no parameters.
    const bool read = eachRow<bool>(
        impl, "SELECT EXISTS (" + sql + ")", [](sqlite::Statement&) { return SQLITE_OK; },
        [](const sqlite::Statement& row) { return row.columnInt64(0) != 0; },
        [&found](const bool& row) {
            found = row;
            return false;
        });
    any = found.value_or(false);
    return read;
}

}  // namespace

bool SyncRecord::cardChanged() const {
    // An empty hash leaves nothing to compare with and counts as unchanged, as a missing hash does
    // in localChangeCondition.
    return !syncedCardHash.empty() && syncedCardHash != cardHash(card);
}

RecordSync::RecordSync(RecordEngine& engine) : engine_(engine) {}

RecordSync::~RecordSync() {
    rollback();
}

bool RecordSync::readAccount(SyncAccount& account) {
    // Starting from defaults matters because the rows are keys and values: a key that is absent,
    // or whose value is refused below, leaves its default standing.
    account = {};
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    using Entry = std::pair<std::string, std::string>;
    return sync_rows::ready(impl) &&
           eachRow<Entry>(
               impl, std::string("SELECT key, value FROM ") + syncAccountTable,
               [](sqlite::Statement&) { return SQLITE_OK; },
               [](const sqlite::Statement& row) {
                   return Entry{row.columnText(0), row.columnText(1)};
               },
               [&account](const Entry& entry) {
                   const auto& [key, value] = entry;
                   // Entry k here receives the value stored under account_keys::texts[k], so both
                   // lists must keep the same order, and the other must be at least as long as
                   // this one.
                   std::string* texts[] = {&account.url,         &account.user,
                                           &account.displayName, &account.certificate,
                                           &account.syncToken,   &account.lastSync,
                                           &account.lastOutcome};
                   for (std::size_t k = 0; k < std::size(texts); ++k) {
                       if (key == account_keys::texts[k]) {
                           *texts[k] = value;
                       }
                   }
                   if (key == account_keys::everyMinutes) {
                       int minutes = 0;
                       // Zero, negative and malformed values such as "15m" are passed over, so the
                       // default interval stays.
                       if (parseInt(value, minutes) && minutes > 0) {
                           account.everyMinutes = minutes;
                       }
                   } else if (key == account_keys::passwordInKeyring) {
                       account.passwordInKeyring = value == "1";
                   } else if (key == account_keys::keyringId) {
                       account.keyringId = value;
                   } else if (key == account_keys::authScheme) {
                       // Anything else another tool left there: unknown, found out again.
                       if (value == "basic" || value == "digest") {
                           account.authScheme = value;
                       }
                   } else if (key == account_keys::noSyncCollection) {
                       account.noSyncCollection = value == "1";
                   }
                   return true;
               });
}

bool RecordSync::findByHref(const std::string& href, std::optional<SyncLink>& link) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    // The && keeps the lookup from touching the open file until ready has agreed. If ready
    // refuses, link is left as the caller passed it, so it may be read only after a true answer.
    return sync_rows::ready(impl) &&
           firstRow<SyncLink>(
               impl,
               "SELECT " + sync_rows::linkColumns() + " FROM sync_links AS l WHERE l.href = ?1",
               bindText(href), linkRow, link);
}

bool RecordSync::findByUid(const std::string& uid, std::optional<SyncLink>& link) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    return sync_rows::ready(impl) &&
           firstRow<SyncLink>(
               impl,
               "SELECT " + sync_rows::linkColumns() + " FROM sync_links AS l WHERE l.uid = ?1",
               bindText(uid), linkRow, link);
}

// The name index finds the records of that name; a bound text never equals a value of another
// type, so the match is exact.
bool RecordSync::findUnsyncedWithFields(const SyncFields& fields, std::optional<SyncLink>& link) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    // INDEXED BY makes SQLite refuse the statement when records_name cannot be used, where it
    // would otherwise fall back to a scan; the condition on f1 must therefore stay.
    std::string sql = "SELECT " + sync_rows::linkColumns() +
                      " FROM records AS r INDEXED BY records_name CROSS JOIN sync_links AS l"
                      " ON l.record = r.rowid WHERE l.base = ''";
    for (int number = 1; number <= contactFieldCount; ++number) {
        // Parameter n belongs to field n, and the binding below fills it from fields[n - 1].
        sql += " AND r.f" + std::to_string(number) + " = ?" + std::to_string(number);
    }
    const auto bind = [&fields](sqlite::Statement& statement) {
        int rc = SQLITE_OK;
        for (int k = 0; rc == SQLITE_OK && k < contactFieldCount; ++k) {
            rc = statement.bindText(k + 1, fields[static_cast<std::size_t>(k)]);
        }
        return rc;
    };
    // Among equal records the lowest rowid wins. If records 4 and 9 both match, 4 is found; once
    // its link has a base, the next call finds 9.
    return sync_rows::ready(impl) &&
           firstRow<SyncLink>(impl, sql + " ORDER BY r.rowid LIMIT 1", bind, linkRow, link);
}

bool RecordSync::forEachNamed(const std::string& name,
                              const std::function<bool(const SyncRecord&)>& each) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    return sync_rows::ready(impl) &&
           eachRow<SyncRecord>(impl,
                               "SELECT " + sync_rows::recordColumns() +
                                   " FROM records AS r INDEXED BY records_name" +
                                   sync_rows::recordJoins(impl.file->db.get()) +
                                   " WHERE r.f1 = ?1 ORDER BY r.rowid",
                               bindText(name), sync_rows::readRecord, each);
}

bool RecordSync::anyNeverSynced(bool& any) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    any = false;
    return sync_rows::ready(impl) && exists(impl, "SELECT 1 FROM sync_links WHERE base = ''", any);
}

bool RecordSync::cardHashesToKeep(bool& any) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    any = false;
    if (!sync_rows::ready(impl)) {
        return false;
    }
    const std::string hashes = cardHashSource(impl.file->db.get());
    // Either half is enough. The first finds a synced link outside any conflict that has no stored
    // hash, the second a stored hash whose uid has no link. A link in conflict or never synced may
    // lack its hash without making the answer true.
    return exists(impl,
                  "SELECT 1 FROM sync_links AS l WHERE l.base <> '' AND l.conflict = '' AND NOT"
                  " EXISTS (SELECT 1 FROM " +
                      hashes +
                      " AS h WHERE h.uid = l.uid) UNION ALL"
                      " SELECT 1 FROM " +
                      hashes +
                      " AS h WHERE NOT EXISTS (SELECT 1 FROM"
                      " sync_links AS l WHERE l.uid = h.uid)",
                  any);
}

bool RecordSync::readRecord(std::int64_t record, SyncRecord& out, bool& found) {
    // Cleared before anything can fail, so that a missing record answers true with found false,
    // and a failed read answers false with out empty.
    out = {};
    found = false;
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    std::optional<SyncRecord> row;
    if (!sync_rows::ready(impl) ||
        !firstRow<SyncRecord>(impl,
                              "SELECT " + sync_rows::recordColumns() + " FROM records AS r" +
                                  sync_rows::recordJoins(impl.file->db.get()) +
                                  " WHERE r.rowid = ?1",
                              bindInt(record), sync_rows::readRecord, row)) {
        return false;
    }
    if (row) {
        out = std::move(*row);
        found = true;
    }
    return true;
}

bool RecordSync::forEachLink(std::int64_t afterRecord,
                             const std::function<bool(const SyncLink&)>& each) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    // The bound is exclusive and the order is by record, so a stopped walk resumes from the last
    // record it handled: with records 3, 7 and 12, passing 7 starts at 12.
    return sync_rows::ready(impl) &&
           eachRow<SyncLink>(impl,
                             "SELECT " + sync_rows::linkColumns() +
                                 " FROM sync_links AS l WHERE l.record > ?1 ORDER BY l.record",
                             bindInt(afterRecord), linkRow, each);
}

bool RecordSync::forEachUnlinked(std::int64_t afterRecord,
                                 const std::function<bool(const SyncRecord&)>& each) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    return sync_rows::ready(impl) &&
           eachRow<SyncRecord>(impl,
                               "SELECT " + sync_rows::recordColumns() + " FROM records AS r" +
                                   sync_rows::recordJoins(impl.file->db.get()) +
                                   " WHERE r.rowid > ?1 AND l.record IS NULL ORDER BY r.rowid",
                               bindInt(afterRecord), sync_rows::readRecord, each);
}

bool RecordSync::forEachLocalChange(std::int64_t afterRecord,
                                    const std::function<bool(const SyncRecord&)>& each) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    // Links in conflict are included here, though countWaiting leaves them out of its changes.
    // Records without a link cannot appear; they come from forEachUnlinked.
    return sync_rows::ready(impl) &&
           eachRow<SyncRecord>(
               impl,
               "SELECT " + sync_rows::recordColumns() + linkedRecords(impl.file->db.get()) +
                   " WHERE l.record > ?1 AND " + localChangeCondition() + " ORDER BY l.record",
               bindInt(afterRecord), sync_rows::readRecord, each);
}

bool RecordSync::forEachTombstone(const std::string& afterUid,
                                  const std::function<bool(const SyncTombstone&)>& each) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    return sync_rows::ready(impl) &&
           eachRow<SyncTombstone>(
               impl, "SELECT uid, href, etag FROM sync_tombstones WHERE uid > ?1 ORDER BY uid",
               bindText(afterUid),
               [](const sqlite::Statement& row) {
                   return SyncTombstone{row.columnText(0), row.columnText(1), row.columnText(2)};
               },
               each);
}

bool RecordSync::countWaiting(std::int64_t& changes, std::int64_t& deletions,
                              std::int64_t& conflicts) {
    changes = deletions = conflicts = 0;
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    using Counts = std::array<std::int64_t, 3>;
    std::optional<Counts> counts;
    if (!sync_rows::ready(impl)) {
        return false;
    }
    // One statement makes all three counts, so they describe the same state of the file. A changed
    // link in conflict counts only as a conflict: with five changed links, two of them the only
    // ones in conflict, changes is 3 and conflicts 2.
    const std::string sql = "SELECT (SELECT count(*)" + linkedRecords(impl.file->db.get()) +
                            " WHERE l.conflict = '' AND " + localChangeCondition() +
                            "), (SELECT count(*) FROM sync_tombstones),"
                            " (SELECT count(*) FROM sync_links WHERE conflict <> '')";
    if (!firstRow<Counts>(
            impl, sql, [](sqlite::Statement&) { return SQLITE_OK; },
            [](const sqlite::Statement& row) {
                return Counts{row.columnInt64(0), row.columnInt64(1), row.columnInt64(2)};
            },
            counts)) {
        return false;
    }
    if (counts) {
        changes = (*counts)[0];
        deletions = (*counts)[1];
        conflicts = (*counts)[2];
    }
    return true;
}

}  // namespace contacts
