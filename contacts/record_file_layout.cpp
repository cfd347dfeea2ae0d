#include "contacts/record_file.h"

#include <filesystem>
#include <iterator>

#include "contacts/contact_record.h"

namespace contacts {

std::string directoryOf(const std::string& path) {
    std::string directory = std::filesystem::path(path).parent_path().string();
    return directory.empty() ? "." : directory;
}

std::string recordColumnList(int fieldCount) {
    std::string list;
    for (int number = 1; number <= fieldCount; ++number) {
        if (number > 1) {
            list += ", ";
        }
        list += "f" + std::to_string(number);
    }
    return list;
}

// Rowids fall into blocks of 64, blocks into groups of 64 and groups into sections of 64. A
// record's number is the count of the sections before its section, of the groups before its
// group in that section, of the blocks before its block in that group, and of the rows before it
// in its block: four sums of at most 64 terms each, however many records there are (below 16
// million). The triggers keep the counts in the very transaction that adds or removes the
// record, so no crash can part them.
std::vector<LookupObject> lookupSchemaObjects() {
    std::string added;
    std::string removed;
    for (const int shift : countShifts) {
        const std::string key = "rowid >> " + std::to_string(shift);
        added += " INSERT INTO record_counts VALUES (" + std::to_string(shift) + ", new." + key +
                 ", 1) ON CONFLICT (shift, key) DO UPDATE SET count = count + 1;";
        removed +=
            " UPDATE record_counts SET count = count - 1 WHERE shift = " + std::to_string(shift) +
            " AND key = old." + key + ";";
    }
    return {
        {"index", "records_name", "CREATE INDEX records_name ON records (f1)"},
        // Names that are not text are rare; a search must meet the first of them in file
        // order, since reading it ends the program.
        {"index", "records_untyped_name",
         "CREATE INDEX records_untyped_name ON records (0) WHERE typeof(f1) <> 'text'"},
        {"table", "record_counts",
         "CREATE TABLE record_counts (shift INTEGER NOT NULL, key INTEGER NOT NULL,"
         " count INTEGER NOT NULL, PRIMARY KEY (shift, key)) WITHOUT ROWID"},
        {"trigger", "records_added",
         "CREATE TRIGGER records_added AFTER INSERT ON records BEGIN" + added + " END"},
        {"trigger", "records_removed",
         "CREATE TRIGGER records_removed AFTER DELETE ON records BEGIN" + removed + " END"},
    };
}

std::vector<LookupObject> cardSchemaObjects() {
    return {
        {"table", cardTableName,
         "CREATE TABLE cards (record INTEGER PRIMARY KEY, vcard TEXT NOT NULL,"
         " derived TEXT NOT NULL)"},
        {"trigger", "records_card_removed",
         "CREATE TRIGGER records_card_removed AFTER DELETE ON records BEGIN"
         " DELETE FROM cards WHERE record = old.rowid; END"},
    };
}

// Each link keeps the seven fields of the server's card as last synced, b1..b7 beside f1..f7,
// so that a local change is one comparison in the join of links and records.
std::vector<LookupObject> syncSchemaObjects() {
    std::string baseColumns;
    for (int number = 1; number <= contactFieldCount; ++number) {
        baseColumns += " b" + std::to_string(number) + " TEXT NOT NULL,";
    }
    return {
        {"table", syncAccountTable,
         "CREATE TABLE sync_account (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID"},
        {"table", syncLinksTable,
         "CREATE TABLE sync_links (record INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE,"
         " href TEXT NOT NULL UNIQUE, etag TEXT NOT NULL, base TEXT NOT NULL," +
             baseColumns + " conflict TEXT NOT NULL, conflict_etag TEXT NOT NULL)"},
        {"table", syncTombstonesTable,
         "CREATE TABLE sync_tombstones (uid TEXT PRIMARY KEY, href TEXT NOT NULL,"
         " etag TEXT NOT NULL) WITHOUT ROWID"},
        {"trigger", "records_sync_removed",
         "CREATE TRIGGER records_sync_removed AFTER DELETE ON records BEGIN"
         " INSERT OR REPLACE INTO sync_tombstones (uid, href, etag)"
         " SELECT uid, href, etag FROM sync_links WHERE record = old.rowid;"
         " DELETE FROM sync_links WHERE record = old.rowid; END"},
    };
}

namespace {

std::string joined(const std::vector<LookupObject>& objects) {
    std::string sql;
    for (const LookupObject& object : objects) {
        sql += object.sql + ";";
    }
    return sql;
}

}  // namespace

std::string cardSchemaSql() {
    return joined(cardSchemaObjects());
}

std::string syncSchemaSql() {
    return joined(syncSchemaObjects());
}

std::string schemaObjectSql(std::string_view name) {
    for (const auto& objects : {lookupSchemaObjects(), cardSchemaObjects(), syncSchemaObjects()}) {
        for (const LookupObject& object : objects) {
            if (object.name == name) {
                return object.sql;
            }
        }
    }
    return {};
}

std::string lookupSchemaSql() {
    return joined(lookupSchemaObjects());
}

// The blocks are counted from the rows; each larger level from the level below it, which is
// short, instead of from the rows again.
std::string lookupFillSql() {
    std::string sql = "INSERT INTO record_counts SELECT " + std::to_string(countShifts[0]) +
                      ", rowid >> " + std::to_string(countShifts[0]) +
                      ", count(*) FROM records GROUP BY 2;";
    for (std::size_t k = 1; k < std::size(countShifts); ++k) {
        sql +=
            "INSERT INTO record_counts SELECT " + std::to_string(countShifts[k]) + ", key >> " +
            std::to_string(countShifts[k] - countShifts[k - 1]) +
            ", sum(count) FROM record_counts WHERE shift = " + std::to_string(countShifts[k - 1]) +
            " GROUP BY 2;";
    }
    return sql;
}

// The new rows' blocks are added to what the blocks held (the first may hold older rows too);
// every group and section that holds a new row is summed again whole from the level below, so
// each count is exact however the import began.
std::string appendedFillSql(std::int64_t after) {
    const std::string upsert = " ON CONFLICT (shift, key) DO UPDATE SET count = ";
    std::string sql = "INSERT INTO record_counts SELECT " + std::to_string(countShifts[0]) +
                      ", rowid >> " + std::to_string(countShifts[0]) +
                      ", count(*) FROM records WHERE rowid > " + std::to_string(after) +
                      " GROUP BY 2" + upsert + "count + excluded.count;";
    for (std::size_t k = 1; k < std::size(countShifts); ++k) {
        const std::string down = std::to_string(countShifts[k] - countShifts[k - 1]);
        const std::string firstKey = std::to_string(((after + 1) >> countShifts[k])
                                                    << (countShifts[k] - countShifts[k - 1]));
        sql += "INSERT INTO record_counts SELECT " + std::to_string(countShifts[k]) + ", key >> " +
               down + ", sum(count) FROM record_counts WHERE shift = " +
               std::to_string(countShifts[k - 1]) + " AND key >= " + firstKey + " GROUP BY 2" +
               upsert + "excluded.count;";
    }
    return sql;
}

}  // namespace contacts
