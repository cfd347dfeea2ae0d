// The sync state's rows as RecordSync reads and writes them: the column lists its queries share,
// and the reading of a link or a record from one row.
#pragma once

#include <string>

#include "contacts/record_engine_impl.h"
#include "contacts/record_sync.h"
#include "contacts/sqlite_statement.h"

namespace contacts::sync_rows {

// The columns of a link, of the table as l: record, uid, href, etag, base, b1..b7, conflict,
// conflict_etag.
inline constexpr int linkColumnCount = 5 + contactFieldCount + 2;
std::string linkColumns();
// The columns of a record with its card and its link (NULLs when it has none): r.rowid,
// r.f1..f7, the card's two texts, linkColumns, then the card's hash as last in step. FROM and
// WHERE are the caller's, with the records as r, the cards as c, the links as l and the hashes
// as h.
std::string recordColumns();
// The joins of the cards, links and hashes to the records as r, for recordColumns.
std::string recordJoins(sqlite3* db);

// A link from the row's columns first..first + linkColumnCount - 1.
SyncLink readLink(const sqlite::Statement& row, int first);
// A record from a row of recordColumns.
SyncRecord readRecord(const sqlite::Statement& row);

// Binds a link's columns after record (uid, href, etag, base, b1..b7, conflict, conflict_etag)
// to parameters first...; SQLite's code.
int bindLink(sqlite::Statement& statement, int first, const SyncLink& link);

// Every call's first check: an open file of the seven contact fields, no import open. False with
// the engine's error set.
bool ready(RecordEngine::Impl& impl);

}  // namespace contacts::sync_rows
