#include "contacts/record_file.h"

namespace contacts {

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

// Rowids fall into blocks of 64 and groups of 64 blocks; a record's number is the count of the
// groups before its group, of the blocks before its block in that group, and of the rows before
// it in its block: three short sums, however many records there are. The triggers keep the
// counts in the very transaction that adds or removes the record, so no crash can part them.
std::string lookupSchemaSql() {
    return "CREATE INDEX records_name ON records (f1);"
           // Names that are not text are rare; a search must meet the first of them in file
           // order, since reading it ends the program.
           "CREATE INDEX records_untyped_name ON records (0) WHERE typeof(f1) <> 'text';"
           "CREATE TABLE record_blocks (block INTEGER PRIMARY KEY, count INTEGER NOT NULL);"
           "CREATE TABLE record_groups (grp INTEGER PRIMARY KEY, count INTEGER NOT NULL);"
           "CREATE TRIGGER records_added AFTER INSERT ON records BEGIN"
           " INSERT INTO record_blocks VALUES (new.rowid >> 6, 1)"
           "  ON CONFLICT (block) DO UPDATE SET count = count + 1;"
           " INSERT INTO record_groups VALUES (new.rowid >> 12, 1)"
           "  ON CONFLICT (grp) DO UPDATE SET count = count + 1;"
           " END;"
           "CREATE TRIGGER records_removed AFTER DELETE ON records BEGIN"
           " UPDATE record_blocks SET count = count - 1 WHERE block = old.rowid >> 6;"
           " UPDATE record_groups SET count = count - 1 WHERE grp = old.rowid >> 12;"
           " END;";
}

std::string lookupFillSql() {
    return "INSERT INTO record_blocks SELECT rowid >> 6, count(*) FROM records GROUP BY 1;"
           "INSERT INTO record_groups SELECT rowid >> 12, count(*) FROM records GROUP BY 1;";
}

}  // namespace contacts
