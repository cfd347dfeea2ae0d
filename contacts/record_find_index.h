// The find index of format version 6: an FTS5 table without content of the keys find_keys makes
// of each record (see find_keys.h). Three triggers on the records note in find_pending, in the
// transaction of every change whoever makes it, each record changed since the index was last
// brought up to date, with the values the index holds of it; every change of the engine brings
// it up to date before its commit (updateFindIndex), and the open does after another tool.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "contacts/engine_error.h"
#include "contacts/record_file.h"

namespace contacts {

inline constexpr const char* findIndexTable = "find_index";

// The table and its triggers, with their exact texts; the table first. fieldCount tells how
// many of f1..f7 the records have (a missing one reads as empty).
std::vector<LookupObject> findSchemaObjects(int fieldCount);
std::string findSchemaSql(int fieldCount);
// Fills the (empty) index from every record, in file order.
std::string findFillSql(int fieldCount);

// Brings the index up to date with the records noted in find_pending, inside the caller's
// transaction, just before it commits.
int updateFindIndex(sqlite3* db);

// A bulk import adds its rows without noting each in find_pending: the caller's transaction
// drops the trigger at its start (beginFindAppend, after the index is brought up to date) and
// at its end (endFindAppend) the rows past after are indexed in one pass, in rowid order, the
// other changes brought up to date and the trigger made again, before COMMIT.
int beginFindAppend(sqlite3* db);
int endFindAppend(sqlite3* db, std::int64_t after);

// At open: the index's objects must be ours, word for word; any other state (missing, of
// another text, a table FTS5 cannot read) is made again from the records in one durable
// transaction and told in notice.
bool checkFindIndexAtOpen(sqlite3* db, const std::string& path, int fieldCount, std::string& notice,
                          EngineError& error);

// The index made again from the records, inside the caller's transaction: after the records
// were renumbered, which moves every key.
int remakeFindIndex(sqlite3* db);

// Whether the names one of the index's objects may have: the lookups' checks leave them alone.
std::string findObjectNameList();

// Whether the index holds exactly the keys of every record and nothing else: every record read
// and every key of the index listed, for the checks after a fault.
int findIndexAgrees(sqlite3* db, bool& agrees);

}  // namespace contacts
