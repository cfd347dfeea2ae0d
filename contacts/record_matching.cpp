// Finding one person twice: the records of a name with their keys, the record of a UID, the
// groups of records that are probably one person, and their merge into one.
#include "contacts/record_matching.h"

#include <algorithm>
#include <numeric>

#include "contacts/contact_record.h"
#include "contacts/engine_inside.h"
#include "contacts/record_file.h"
#include "contacts/record_file_checks.h"
#include "contacts/record_find_index.h"
#include "matching/phone_key.h"

namespace contacts {

namespace {

constexpr const char* noFileText = "没有打开的联系人文件。";
// The first text is used when the merge fails before its commit. The pair goes to
// settleFailedCommit, for a commit whose outcome has to be looked up.
constexpr ChangeTexts mergeTexts{"无法合并记录。", "不能确定记录是否已经合并："};

// What the comparisons read of every record: its name, work unit and address, the three keyed
// fields and the keys kept beside them.
std::string keyedColumns(int fieldCount) {
    // The select list always has the same width: a file with fewer than contactFieldCount fields
    // gets '' for the rest. With fieldCount 5 the list is r.f1 to r.f5, then '' twice, so field n
    // is read at column n and the key columns never shift. The caller's SQL must name records r
    // and match_keys k.
    std::string columns = "r.rowid";
    for (int number = 1; number <= contactFieldCount; ++number) {
        columns += number <= fieldCount ? ", r.f" + std::to_string(number) : ", ''";
    }
    return columns + ", k.phone, k.uid, k.source";
}
// With seven fields this is column 8: the phone key is there, the UID at 9 and the source at 10.
// Queries that also read the card append vcard and derived, at 11 and 12.
constexpr int keysColumn = 1 + contactFieldCount;

// The record at the statement's row; keys not made from its present texts are made again.
KeyedRecord keyedRecordOf(const sqlite::Statement& row, std::string_view region) {
    KeyedRecord record;
    record.rowid = row.columnInt64(0);
    for (int number = 1; number <= contactFieldCount; ++number) {
        record.fields.push_back(row.columnText(number));
    }
    const std::string& phone = record.fields[phoneField - 1];
    record.keys.source = keySource(phone);
    // The joined row is used only if it exists (the phone is not NULL) and its source equals the
    // number just computed from the present phone text; otherwise the key is parsed again here.
    // Nothing is written back. The card is left for the caller to fill, because not every query
    // selects it.
    record.keys.phone = row.columnType(keysColumn) != SQLITE_NULL &&
                                row.columnInt64(keysColumn + 2) == record.keys.source
                            ? row.columnText(keysColumn)
                            : matching::phoneKey(phone, region);
    record.keys.uid = row.columnText(keysColumn + 1);
    record.keys.email = matching::emailKey(record.fields[emailField - 1]);
    record.keys.qq = matching::valueKey(record.fields[qqField - 1]);
    return record;
}

// Whether two texts are one value: keyed fields by their keys, the others trimmed.
bool sameValue(const KeyedRecord& a, const KeyedRecord& b, int number) {
    switch (number) {
        case phoneField:
            return a.keys.phone == b.keys.phone;
        case emailField:
            return a.keys.email == b.keys.email;
        case qqField:
            return a.keys.qq == b.keys.qq;
        default:
            return matching::valueKey(a.fields[number - 1]) ==
                   matching::valueKey(b.fields[number - 1]);
    }
}

// The kind is mixed into the starting value, so the same text added as 'p' and as 'e' gives
// different hashes and a phone key does not meet an equal e-mail key.
std::uint64_t hashOf(char kind, std::string_view a, std::string_view b = {}) {
    std::uint64_t hash = 14695981039346656037ull ^ static_cast<unsigned char>(kind);
    for (const std::string_view text : {a, b}) {
        for (const char c : text) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        // A separator closes each text, so the boundary between a and b counts: "ab" with "c"
        // feeds other bytes than "a" with "bc".
        hash = (hash ^ 0x1Fu) * 1099511628211ull;
    }
    return hash;
}

// Disjoint sets over record indexes. parent must start with each index as its own parent, which
// scanGroups does with iota; an index that is its own parent is the root of its set.
struct UnionFind {
    std::vector<std::uint32_t> parent;
    std::uint32_t find(std::uint32_t x) {
        while (parent[x] != x) {
            // Each step points x at its grandparent, so chains shorten as they are walked. With
            // 3→2→1→0, find(3) sets parent[3] to 1, goes on to 1, then reaches 0.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void join(std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) {
            // The smaller root stays on top, so a set's root is its smallest index and no parent
            // is larger than its child.
            parent[std::max(a, b)] = std::min(a, b);
        }
    }
};

// How sure a group is one person: the same name weighs most, then a shared number or address,
// then the rest; each counts when every record of the group holds it equal.
int certaintyOf(const DuplicateGroup& group) {
    // In field order 1 to 7. A group equal in name and telephone number scores 8 + 4 = 12; one
    // equal only in number and e-mail address scores 4 + 4 = 8. The sum is only used to order
    // groups.
    static constexpr int weights[contactFieldCount] = {8, 1, 1, 1, 3, 4, 4};
    int certainty = 0;
    for (int number = 1; number <= contactFieldCount; ++number) {
        const KeyedRecord& first = group.records.front();
        // An empty first value rules the field out, so records that all lack an address gain
        // nothing from agreeing on it. front() needs at least one record in the group.
        bool shared = !first.fields[number - 1].empty();
        for (const KeyedRecord& record : group.records) {
            shared = shared && sameValue(first, record, number);
        }
        certainty += shared ? weights[number - 1] : 0;
    }
    return certainty;
}

// Unlike certaintyOf, this counts empty values as values: all empty is no difference, but one
// empty beside one filled is. The break lists each field at most once, in ascending order.
std::vector<int> differingFields(const DuplicateGroup& group) {
    std::vector<int> differing;
    for (int number = 1; number <= contactFieldCount; ++number) {
        for (const KeyedRecord& record : group.records) {
            if (!sameValue(group.records.front(), record, number)) {
                differing.push_back(number);
                break;
            }
        }
    }
    return differing;
}

}  // namespace

// True with an empty list means that nobody has this name. On false, records may already hold the
// rows read before the error.
bool RecordEngine::recordsNamed(std::string_view name, std::vector<KeyedRecord>& records) {
    records.clear();
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, noFileText};
        return false;
    }
    OpenFile& open = *impl_->file;
    // The statement lives with the open file and is prepared on first use only. INDEXED BY makes
    // SQLite refuse to prepare it without the records_name index, rather than fall back to reading
    // the whole table.
    sqlite::Statement& select = open.keyedNamed;
    int rc = select.prepared()
                 ? SQLITE_OK
                 : select.prepare(open.db.get(),
                                  "SELECT " + keyedColumns(open.fieldCount()) +
                                      ", c.vcard, c.derived FROM records AS r INDEXED BY"
                                      " records_name LEFT JOIN match_keys AS k ON k.record ="
                                      " r.rowid LEFT JOIN cards AS c ON c.record = r.rowid"
                                      " WHERE r.f1 = ?1 ORDER BY r.rowid");
    select.reset();
    rc = rc == SQLITE_OK ? select.bindText(1, name) : rc;
    while (rc == SQLITE_OK && (rc = select.step()) == SQLITE_ROW) {
        records.push_back(keyedRecordOf(select, impl_->phoneRegion));
        records.back().card = {select.columnText(keysColumn + 3),
                               select.columnText(keysColumn + 4)};
        // step has just set rc to SQLITE_ROW; it goes back to SQLITE_OK so that the loop runs on.
        // A complete read therefore leaves with SQLITE_DONE, and any other code is an error.
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        impl_->failWith("查找同名记录时出错。");
        select.reset();
        return false;
    }
    // The statement outlives this call, so it is reset here; left in mid-use it could keep its
    // read of the file open.
    select.reset();
    return true;
}

// Not finding the UID is no failure: the answer is true with rowid 0. An empty UID is answered
// that way without a query, since records without a UID must not be taken for its owner. Both the
// UIDs kept beside records and those in sync_links are searched.
bool RecordEngine::recordWithUid(std::string_view uid, std::int64_t& rowid) {
    rowid = 0;
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, noFileText};
        return false;
    }
    if (uid.empty()) {
        return true;
    }
    sqlite::Statement& select = impl_->file->uidOwner;
    int rc =
        select.prepared()
            ? SQLITE_OK
            : select.prepare(impl_->file->db.get(),
                             "SELECT record FROM match_keys WHERE uid = ?1 AND uid <> ''"
                             " UNION ALL SELECT record FROM sync_links WHERE uid = ?1 LIMIT 1");
    select.reset();
    rc = rc == SQLITE_OK ? select.bindText(1, uid) : rc;
    rc = rc == SQLITE_OK ? stepRowid(select, rowid) : rc;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        impl_->failWith("查找名片的 UID 时出错。");
        return false;
    }
    return true;
}

namespace {

// The record's card put beside it, or removed when there is none.
int putCard(sqlite3* db, std::int64_t rowid, const StoredCard& card) {
    sqlite::Statement statement;
    int rc = statement.prepare(
        db, card.empty()
                ? "DELETE FROM cards WHERE record = ?1"
                : "INSERT OR REPLACE INTO cards (record, vcard, derived) VALUES (?1, ?2, ?3)");
    rc = rc == SQLITE_OK ? statement.bindInt64(1, rowid) : rc;
    // The DELETE has only ?1; binding 2 or 3 to it would fail with SQLITE_RANGE.
    if (!card.empty()) {
        rc = rc == SQLITE_OK ? statement.bindText(2, card.vcard) : rc;
        rc = rc == SQLITE_OK ? statement.bindText(3, card.derived) : rc;
    }
    if (rc == SQLITE_OK) {
        rc = statement.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
    return rc;
}

// The record of rowid takes the texts, its keys and its card; SQLite's code, SQLITE_NOTFOUND
// when there is no such record.
int rewriteRecord(RecordEngine::Impl& impl, std::int64_t rowid, std::span<const std::string> texts,
                  const StoredCard& card) {
    OpenFile& open = *impl.file;
    sqlite::Statement& update = open.updateRow;
    int rc = impl.bindTexts(update, texts) ? SQLITE_OK : sqlite3_errcode(open.db.get());
    // The texts take parameters 1 to fieldCount, so the rowid is the one after them.
    rc = rc == SQLITE_OK ? update.bindInt64(open.fieldCount() + 1, rowid) : rc;
    if (rc == SQLITE_OK) {
        rc = update.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(open.db.get());
    }
    update.reset();
    // An UPDATE that matches no row still ends in SQLITE_DONE, so only the change count tells that
    // the record is gone. Leaving here also keeps keys and a card from being written for a rowid
    // without a record. The count must be read before another statement changes it.
    if (rc == SQLITE_OK && sqlite3_changes(open.db.get()) != 1) {
        return SQLITE_NOTFOUND;
    }
    rc = rc == SQLITE_OK ? impl.keepKeys(rowid, texts, &card) : rc;
    return rc == SQLITE_OK ? putCard(open.db.get(), rowid, card) : rc;
}

}  // namespace

// Works only inside an import. Texts that fail the check leave the import running, while a failed
// write drops its session, because the row, its keys and its card may be only partly written by
// then.
bool RecordEngine::completeRecord(std::int64_t rowid, std::span<const std::string> texts,
                                  const StoredCard& card) {
    if (!importOpen()) {
        impl_->error = {ErrorKind::refused, "没有进行中的导入。"};
        return false;
    }
    if (!impl_->checkTexts(texts)) {
        return false;
    }
    if (rewriteRecord(*impl_, rowid, texts, card) != SQLITE_OK) {
        impl_->failWith("无法补全记录。");
        impl_->file->import.reset();
        return false;
    }
    ImportSession& session = *impl_->file->import;
    // The session remembers the last completed record. The texts are copied because the span only
    // borrows them from the caller.
    session.completedRowid = rowid;
    session.completedTexts.assign(texts.begin(), texts.end());
    return true;
}

namespace {

// The groups' members by index into the rowids read, and those rowids: a pass over every
// record's keys, each value that identifies a person (a number, an address, or a name with a
// QQ number, work unit or address) hashed beside its record, then sorted so that records that
// share one meet.
struct GroupScan {
    std::vector<std::int64_t> rowids;
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<std::pair<std::int64_t, RecordKeys>> mended;  // keys made again on the way
};

// Reads every record once in rowid order, turns each into at most five hashes, sorts these and
// joins the records whose hashes are equal. It writes nothing: keys that had to be made again are
// handed back in scan.mended. Answers SQLITE_OK or the code that stopped the read.
int scanGroups(RecordEngine::Impl& impl, GroupScan& scan) {
    OpenFile& open = *impl.file;
    // The kept phone keys belong to defaultPhoneRegion. For another region every number is parsed
    // again for this scan, even where the kept row matches its text.
    const bool ownRegion = impl.phoneRegion != defaultPhoneRegion;
    sqlite::Statement select;
    int rc = select.prepare(open.db.get(), "SELECT " + keyedColumns(open.fieldCount()) +
                                               " FROM records AS r LEFT JOIN match_keys AS k"
                                               " ON k.record = r.rowid ORDER BY r.rowid");
    std::vector<std::pair<std::uint64_t, std::uint32_t>> values;
    // A starting size only; a record can add up to five values or none.
    values.reserve(static_cast<std::size_t>(open.count) * 4);
    while (rc == SQLITE_OK && (rc = select.step()) == SQLITE_ROW) {
        rc = SQLITE_OK;
        const auto index = static_cast<std::uint32_t>(scan.rowids.size());
        const std::int64_t rowid = select.columnInt64(0);
        scan.rowids.push_back(rowid);
        const auto field = [&](int number) { return select.columnTextView(number); };
        std::string_view phone = select.columnTextView(keysColumn);
        const std::string email = matching::emailKey(field(emailField));
        const std::string_view qq = field(qqField);
        // phone may end up viewing made.phone, so made is declared outside the branches, lives
        // until the hashes are added, and is copied rather than moved into scan.mended.
        RecordKeys made;
        const std::int64_t source = keySource(field(phoneField));
        if (select.columnType(keysColumn) == SQLITE_NULL ||
            select.columnInt64(keysColumn + 2) != source) {
            made.phone = matching::phoneKey(field(phoneField), impl.phoneRegion);
            made.uid = select.columnText(keysColumn + 1);
            made.source = source;
            scan.mended.emplace_back(rowid, made);
            phone = made.phone;
        } else if (ownRegion) {
            made.phone = matching::phoneKey(field(phoneField), impl.phoneRegion);
            phone = made.phone;
        }
        const std::string_view name = field(1);
        // Empty values are not added; otherwise all records without a number would become one
        // group.
        const auto add = [&](char kind, std::string_view value, std::string_view with = {}) {
            if (!value.empty()) {
                values.emplace_back(hashOf(kind, value, with), index);
            }
        };
        add('p', phone);
        add('e', email);
        // These three count only together with the name, which is hashed as the second text. Two
        // colleagues with the same work unit but different names do not meet, and a record without
        // a name can meet others only by number or e-mail address.
        if (!name.empty()) {
            add('q', matching::valueKey(qq), name);
            add('u', matching::valueKey(field(3)), name);
            add('a', matching::valueKey(field(4)), name);
        }
    }
    if (rc != SQLITE_DONE) {
        return rc;
    }
    // Sorting puts equal hashes side by side, so comparing each entry with the one before it finds
    // every match without comparing all pairs.
    std::sort(values.begin(), values.end());
    UnionFind sets;
    sets.parent.resize(scan.rowids.size());
    std::iota(sets.parent.begin(), sets.parent.end(), 0u);
    std::vector<bool> grouped(scan.rowids.size(), false);
    for (std::size_t k = 1; k < values.size(); ++k) {
        if (values[k].first == values[k - 1].first) {
            // Joining is transitive: if records 0 and 3 share a number and 3 and 5 an e-mail
            // address, all three form one group although 0 and 5 share nothing.
            sets.join(values[k].second, values[k - 1].second);
            grouped[values[k].second] = grouped[values[k - 1].second] = true;
        }
    }
    // Maps a set's root to its place in scan.groups, UINT32_MAX meaning none yet. Indexes are
    // walked upwards, so members stand in rowid order and groups in the order of their first
    // member. For the set 0, 3, 5 the root is 0, and all three go into the group opened at index
    // 0.
    std::vector<std::uint32_t> groupOf(scan.rowids.size(), UINT32_MAX);
    for (std::uint32_t index = 0; index < scan.rowids.size(); ++index) {
        if (!grouped[index]) {
            continue;
        }
        const std::uint32_t root = sets.find(index);
        if (groupOf[root] == UINT32_MAX) {
            groupOf[root] = static_cast<std::uint32_t>(scan.groups.size());
            scan.groups.emplace_back();
        }
        scan.groups[groupOf[root]].push_back(index);
    }
    return SQLITE_OK;
}

// The keys another tool left behind their records, made again in one durable transaction, and
// the keys of records no longer there removed.
int writeMendedKeys(RecordEngine::Impl& impl, const GroupScan& scan) {
    OpenFile& open = *impl.file;
    sqlite3* db = open.db.get();
    std::int64_t keyRows = 0;
    int rc = SQLITE_OK;
    if (!pragmaInt(db, "SELECT count(*) FROM match_keys", keyRows, rc)) {
        return rc;
    }
    // Every record that was not mended has a key row, so more rows than that are either outdated
    // rows of mended records or rows without a record. With 10 records and 3 mended, 7 rows means
    // no leftovers; 8 may mean one, and the DELETE then decides. No leftover is missed, and at
    // worst the DELETE finds nothing.
    const bool orphans = keyRows > static_cast<std::int64_t>(scan.rowids.size()) -
                                       static_cast<std::int64_t>(scan.mended.size());
    if (scan.mended.empty() && !orphans) {
        return SQLITE_OK;
    }
    sqlite::Transaction transaction(db);
    rc = transaction.begin();
    if (rc == SQLITE_OK && orphans) {
        rc = sqlite::execute(
            db, "DELETE FROM match_keys WHERE record NOT IN (SELECT rowid FROM records)");
    }
    for (const auto& [rowid, keys] : scan.mended) {
        if (rc != SQLITE_OK) {
            break;
        }
        // setUid is false: only the key and source made from the telephone text are renewed, and a
        // UID already kept stays.
        rc = putKeyRow(open.putKeys, db, rowid, keys, false);
    }
    return rc == SQLITE_OK ? transaction.commit() : rc;
}

}  // namespace

// The number counts the records up to and including rowid, so it starts at 1: with rowids 3, 7 and
// 9, 7 gives 2. A count of 0 answers false without setting an error here.
bool RecordEngine::numberOfRecord(std::int64_t rowid, std::int64_t& number) {
    number = 0;
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, noFileText};
        return false;
    }
    if (impl_->file->ranks.numberOf(rowid, number) != SQLITE_OK) {
        impl_->failWith("无法读取联系人文件。");
        return false;
    }
    return number > 0;
}

// Costs a full scan of the records. Keys made again on the way are dropped, so counting leaves the
// file unchanged, and it has no refusal during an import as findDuplicateGroups has.
bool RecordEngine::duplicateGroupCount(std::int64_t& count) {
    count = 0;
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, noFileText};
        return false;
    }
    GroupScan scan;
    if (scanGroups(*impl_, scan) != SQLITE_OK) {
        impl_->failWith("无法读取联系人文件。");
        return false;
    }
    count = static_cast<std::int64_t>(scan.groups.size());
    return true;
}

bool RecordEngine::findDuplicateGroups(std::vector<DuplicateGroup>& groups) {
    groups.clear();
    if (!impl_->file) {
        impl_->error = {ErrorKind::refused, noFileText};
        return false;
    }
    if (impl_->refuseDuringImport()) {
        return false;
    }
    OpenFile& open = *impl_->file;
    GroupScan scan;
    if (scanGroups(*impl_, scan) != SQLITE_OK) {
        impl_->failWith("无法读取联系人文件。");
        return false;
    }
    // Only the keys of the file's own region are kept: another region's are this answer's.
    if (impl_->phoneRegion == defaultPhoneRegion && writeMendedKeys(*impl_, scan) != SQLITE_OK) {
        impl_->failWith("无法更新联系人文件里用来比对联系人的表。");
        return false;
    }
    // The scan kept only indexes and rowids, so texts and cards are read again here, for the
    // members of groups alone.
    sqlite::Statement select;
    int rc = select.prepare(open.db.get(),
                            "SELECT " + keyedColumns(open.fieldCount()) +
                                ", c.vcard, c.derived FROM records AS r"
                                " LEFT JOIN match_keys AS k ON k.record = r.rowid"
                                " LEFT JOIN cards AS c ON c.record = r.rowid WHERE r.rowid = ?1");
    for (const auto& members : scan.groups) {
        DuplicateGroup group;
        for (const std::uint32_t index : members) {
            select.reset();
            rc = rc == SQLITE_OK ? select.bindInt64(1, scan.rowids[index]) : rc;
            // The rowid came from the scan, so finding no row counts as a failure too. groups may
            // then already hold the groups finished earlier.
            if (rc != SQLITE_OK || (rc = select.step()) != SQLITE_ROW) {
                impl_->failWith("无法读取联系人文件。");
                return false;
            }
            rc = SQLITE_OK;
            group.records.push_back(keyedRecordOf(select, impl_->phoneRegion));
            // keyedRecordOf accepts a kept key whose source matches, but that key was made for the
            // default region. It is replaced before certaintyOf and differingFields compare the
            // group.
            if (impl_->phoneRegion != defaultPhoneRegion) {
                group.records.back().keys.phone = matching::phoneKey(
                    group.records.back().fields[phoneField - 1], impl_->phoneRegion);
            }
            group.records.back().card = {select.columnText(keysColumn + 3),
                                         select.columnText(keysColumn + 4)};
        }
        select.reset();
        group.certainty = certaintyOf(group);
        group.differing = differingFields(group);
        groups.push_back(std::move(group));
    }
    // Surest first; being stable, the sort leaves equally sure groups in the order of their first
    // records.
    std::stable_sort(
        groups.begin(), groups.end(),
        [](const DuplicateGroup& a, const DuplicateGroup& b) { return a.certainty > b.certainty; });
    return true;
}

bool RecordEngine::mergeRecords(std::int64_t kept, std::span<const std::string> texts,
                                const StoredCard& card, std::span<const std::int64_t> others) {
    if (!impl_->beginChange() || !impl_->checkTexts(texts)) {
        return false;
    }
    OpenFile& open = *impl_->file;
    sqlite3* db = open.db.get();
    std::int64_t removed = 0;
    {
        sqlite::Transaction transaction(db);
        int rc = transaction.begin();
        // The kept record is rewritten before anything is deleted. If it is gone, SQLITE_NOTFOUND
        // ends the loop below at its first pass and no other record is touched.
        rc = rc == SQLITE_OK ? rewriteRecord(*impl_, kept, texts, card) : rc;
        for (const std::int64_t other : others) {
            if (rc != SQLITE_OK) {
                break;
            }
            // others may name the kept record as well; deleting it would lose the merged result.
            if (other == kept) {
                continue;
            }
            open.deleteRow.reset();
            rc = open.deleteRow.bindInt64(1, other);
            if (rc == SQLITE_OK) {
                rc = open.deleteRow.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
            }
            // Counts the rows really deleted, so a rowid given twice or already gone adds 0: for
            // 5, 5 and a missing 9 the sum is 1. Rows removed by triggers are not in
            // sqlite3_changes.
            removed += sqlite3_changes(db);
        }
        open.deleteRow.reset();
        // Updated inside the same transaction, so the find index and the records are committed
        // together.
        rc = rc == SQLITE_OK ? updateFindIndex(db) : rc;
        if (rc == SQLITE_NOTFOUND) {
            impl_->error = {ErrorKind::refused, "要保留的记录在联系人文件中找不到了，没有合并。"};
            return false;
        }
        if (rc != SQLITE_OK) {
            impl_->failWith(mergeTexts.refused);
            return false;
        }
        // A commit that reports an error may still have reached the file. The test passed here
        // asks whether the kept row holds the new texts; if the matter is settled as done, the
        // code below runs as after a normal commit.
        if (transaction.commit() != SQLITE_OK &&
            !impl_->settleFailedCommit(mergeTexts, [&](sqlite3* file) {
                return rowHolds(file, open.fieldCount(), kept, texts);
            })) {
            return false;
        }
    }
    // The state in memory changes only once the merge is known to be in the file; each failure
    // above returns before this point.
    for (const std::int64_t other : others) {
        open.marked.erase(other);
    }
    // Uses the rows deleted, not others.size(), which may include the kept record, repeats or
    // missing rowids.
    open.count -= removed;
    std::int64_t number = 0;
    // Deleting records before the kept one lowers its number: with rowids 2, 4, 6 and 8, merging 2
    // and 4 into 8 moves it from 4 to 2. If the number cannot be read, the merge still stands and
    // only the position is chosen another way.
    if (open.ranks.numberOf(kept, number) == SQLITE_OK) {
        impl_->moveTo(kept, number);
    } else {
        impl_->placeAfterRemoval();
    }
    return true;
}

}  // namespace contacts
