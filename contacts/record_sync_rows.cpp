/*
 * Fixes one column order for the sync queries and converts between its rows and the sync
 * structures. recordColumns and recordJoins supply the parts of a query; readRecord takes its rows
 * apart by position and leaves the link's share to readLink. bindLink writes a link in the same
 * order, so a column added or moved in one of them must change in the others too.
 */
#include "contacts/record_sync_rows.h"

#include "contacts/record_card_hash.h"

namespace contacts::sync_rows {

namespace {

// Positions in a row of recordColumns, after the rowid at 0: with seven fields they come to 1, 8,
// 10 and 24.
constexpr int fieldsAt = 1;
constexpr int cardAt = fieldsAt + contactFieldCount;
constexpr int linkAt = cardAt + 2;
constexpr int hashAt = linkAt + linkColumnCount;

// As the engine keeps it: text as it is, a number as SQLite writes it, anything else empty.
std::string fieldText(const sqlite::Statement& row, int column) {
    // The type is asked before the text is read, since SQLite leaves it undefined after a
    // conversion.
    switch (row.columnType(column)) {
        case SQLITE_TEXT:
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return row.columnText(column);
        default:
            return {};
    }
}

}  // namespace

std::string linkColumns() {
    std::string columns = "l.record, l.uid, l.href, l.etag, l.base";
    for (int number = 1; number <= contactFieldCount; ++number) {
        columns += ", l.b" + std::to_string(number);
    }
    return columns + ", l.conflict, l.conflict_etag";
}

std::string recordColumns() {
    std::string columns = "r.rowid";
    for (int number = 1; number <= contactFieldCount; ++number) {
        columns += ", r.f" + std::to_string(number);
    }
    return columns + ", c.vcard, c.derived, " + linkColumns() + ", h.hash";
}

std::string recordJoins(sqlite3* db) {
    // The hashes are matched by the link's uid, so l is joined before h, and a record without a
    // link gets no hash.
    return " LEFT JOIN sync_links AS l ON l.record = r.rowid LEFT JOIN cards AS c ON c.record ="
           " r.rowid LEFT JOIN " +
           cardHashSource(db) + " AS h ON h.uid = l.uid";
}

SyncLink readLink(const sqlite::Statement& row, int first) {
    SyncLink link;
    link.record = row.columnInt64(first);
    link.uid = row.columnText(first + 1);
    link.href = row.columnText(first + 2);
    link.etag = row.columnText(first + 3);
    link.base = row.columnText(first + 4);
    for (int k = 0; k < contactFieldCount; ++k) {
        link.baseFields[static_cast<std::size_t>(k)] = row.columnText(first + 5 + k);
    }
    // For first = 10, b1..b7 were read from 15..21, conflict is at 22 and conflict_etag at 23.
    link.conflict = row.columnText(first + 5 + contactFieldCount);
    link.conflictEtag = row.columnText(first + 6 + contactFieldCount);
    return link;
}

SyncRecord readRecord(const sqlite::Statement& row) {
    SyncRecord record;
    record.record = row.columnInt64(0);
    for (int k = 0; k < contactFieldCount; ++k) {
        record.fields[static_cast<std::size_t>(k)] = fieldText(row, fieldsAt + k);
    }
    record.card = {row.columnText(cardAt), row.columnText(cardAt + 1)};
    // The join makes l.record equal to the rowid, so NULL here means that no link was found.
    if (row.columnType(linkAt) != SQLITE_NULL) {
        record.link = readLink(row, linkAt);
        record.syncedCardHash = row.columnText(hashAt);
    }
    return record;
}

int bindLink(sqlite::Statement& statement, int first, const SyncLink& link) {
    int rc = SQLITE_OK;
    // After a failure the remaining binds are skipped and rc keeps the first error; first advances
    // with each bind, so the calls below must follow the parameters' order.
    const auto bind = [&](const std::string& text) {
        if (rc == SQLITE_OK) {
            rc = statement.bindText(first++, text);
        }
    };
    bind(link.uid);
    bind(link.href);
    bind(link.etag);
    bind(link.base);
    for (const std::string& field : link.baseFields) {
        bind(field);
    }
    bind(link.conflict);
    bind(link.conflictEtag);
    return rc;
}

bool ready(RecordEngine::Impl& impl) {
    if (!impl.file) {
        impl.error = {ErrorKind::refused, "没有打开的联系人文件。"};
        return false;
    }
    // The checks from here on read through file, so the null check has to come first.
    if (impl.file->import) {
        impl.error = {ErrorKind::refused, "正在导入记录，要等导入结束才能进行这项操作。"};
        return false;
    }
    if (impl.file->fieldCount() != contactFieldCount) {
        impl.error = {ErrorKind::refused, "这个联系人文件的字段不是联系人的 " +
                                              std::to_string(contactFieldCount) +
                                              " 个字段，不能同步。"};
        return false;
    }
    return true;
}

}  // namespace contacts::sync_rows
