/*
 * Works out the keys by which contacts are compared and keeps some of them in match_keys, one row
 * for each record. recordKeysOf and putKeyRow serve a record at hand; recordKeysMendSql does the
 * same for a whole file in SQL, through functions that registerKeyFunctions must first have put on
 * the connection. A hash of the phone text is stored beside the keys and shows which rows are out
 * of date. At open the table and its companions are compared with their expected texts and made
 * again from the records if they differ.
 */
#include "contacts/record_keys.h"

#include "contacts/record_file_checks.h"
#include "contacts/sqlite_statement.h"
#include "contacts/sqlite_transaction.h"
#include "matching/card_uid.h"
#include "matching/phone_key.h"

namespace contacts {

namespace {

// A field that is NULL (another tool's) keys as empty.
std::string_view argumentText(sqlite3_value* value) {
    // The text must be asked for before the byte count, because the conversion to UTF-8 can change
    // the length. The view points into SQLite's value and must not outlive the call.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text == nullptr ? std::string_view()
                           : std::string_view(text, sqlite3_value_bytes(value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once; callers pass a temporary string that is
// gone when they return.
void resultText(sqlite3_context* context, const std::string& text) {
    sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The argument count goes unread because registerKeyFunctions fixes it at two, so values[0] and
// values[1] are both there.
void phoneKeyFunction(sqlite3_context* context, int, sqlite3_value** values) {
    resultText(context, matching::phoneKey(argumentText(values[0]), argumentText(values[1])));
}

void cardUidFunction(sqlite3_context* context, int, sqlite3_value** values) {
    resultText(context, matching::cardUid(argumentText(values[0])));
}

void keySourceFunction(sqlite3_context* context, int, sqlite3_value** values) {
    sqlite3_result_int64(context, keySource(argumentText(values[0])));
}

// Doubles each quote inside the text, so that O'N becomes 'O''N' and cannot end the literal early.
std::string quoted(std::string_view text) {
    std::string sql = "'";
    for (const char c : text) {
        sql += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return sql + "'";
}

// Field n's column, or an empty text for a file with fewer fields.
std::string column(int number, int fieldCount) {
    // The r. prefix relies on recordKeysMendSql naming the table records AS r.
    return number <= fieldCount ? "r.f" + std::to_string(number) : std::string("''");
}

}  // namespace

// An empty phone gives the starting number itself, not 0. The multiplication wraps at 64 bits, and
// the cast keeps those bits as the signed integer SQLite stores. Stored rows hold these values, so
// a change to the calculation makes every one of them look out of date to the mend.
std::int64_t keySource(std::string_view phone) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : phone) {
        // Without the unsigned cast a byte above 127 would be extended with its sign where char is
        // signed, and the same phone would hash differently on another platform.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return static_cast<std::int64_t>(hash);
}

RecordKeys recordKeysOf(std::span<const std::string> texts, std::string_view vcard,
                        std::string_view region) {
    // Fields count from 1: field(1) is texts[0], and with two texts field(3) is empty instead of
    // reading past the end.
    const auto field = [&](int number) {
        return static_cast<std::size_t>(number) <= texts.size()
                   ? std::string_view(texts[number - 1])
                   : std::string_view();
    };
    RecordKeys keys;
    keys.phone = matching::phoneKey(field(phoneField), region);
    keys.email = matching::emailKey(field(emailField));
    keys.qq = matching::valueKey(field(qqField));
    keys.uid = matching::cardUid(vcard);
    // Taken from the phone as written, not from its key, because the mend hashes the raw column
    // too and the two must agree.
    keys.source = keySource(field(phoneField));
    return keys;
}

// The statement must take its parameters in this order: record, phone, uid, source, and 1 or 0 for
// setUid. The email and QQ keys are not stored.
int putKeyRow(sqlite::Statement& put, sqlite3* db, std::int64_t rowid, const RecordKeys& keys,
              bool setUid) {
    put.reset();
    int rc = put.bindInt64(1, rowid);
    rc = rc == SQLITE_OK ? put.bindText(2, keys.phone) : rc;
    rc = rc == SQLITE_OK ? put.bindText(3, keys.uid) : rc;
    rc = rc == SQLITE_OK ? put.bindInt64(4, keys.source) : rc;
    rc = rc == SQLITE_OK ? put.bindInt64(5, setUid ? 1 : 0) : rc;
    if (rc == SQLITE_OK) {
        // The error code is read before the reset below, while it still belongs to this step.
        rc = put.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
    put.reset();
    return rc;
}

// Records without a uid are left out of the index by its WHERE, so a search by uid has to rule out
// the empty text to use it. The trigger removes a record's keys together with the record.
std::vector<LookupObject> recordKeysSchemaObjects() {
    return {
        {"table", recordKeysTable,
         "CREATE TABLE match_keys (record INTEGER PRIMARY KEY, phone TEXT NOT NULL,"
         " uid TEXT NOT NULL, source INTEGER NOT NULL)"},
        {"index", "match_keys_uid",
         "CREATE INDEX match_keys_uid ON match_keys (uid) WHERE uid <> ''"},
        {"trigger", "records_keys_removed",
         "CREATE TRIGGER records_keys_removed AFTER DELETE ON records BEGIN"
         " DELETE FROM match_keys WHERE record = old.rowid; END"},
    };
}

std::string recordKeysSchemaSql() {
    std::string sql;
    for (const LookupObject& object : recordKeysSchemaObjects()) {
        sql += object.sql + ";";
    }
    return sql;
}

// First drops keys of records that are gone, then writes the rows that are missing or whose phone
// has changed. A missing row has a NULL source, and NULL IS NOT a number is true, where <> would
// give NULL and skip it. A record without a card passes NULL to the uid function, which reads it
// as empty.
std::string recordKeysMendSql(int fieldCount, std::string_view region) {
    const std::string phone = column(phoneField, fieldCount);
    const std::string source = "lingkabu_key_source(" + phone + ")";
    return "DELETE FROM match_keys WHERE record NOT IN (SELECT rowid FROM records);"
           "INSERT INTO match_keys (record, phone, uid, source)"
           " SELECT r.rowid, lingkabu_phone_key(" +
           phone + ", " + quoted(region) + "), lingkabu_card_uid(c.vcard), " + source +
           " FROM records AS r LEFT JOIN match_keys AS k ON k.record = r.rowid"
           " LEFT JOIN cards AS c ON c.record = r.rowid WHERE k.source IS NOT " +
           source +
           " ON CONFLICT (record) DO UPDATE SET phone = excluded.phone, uid = excluded.uid,"
           " source = excluded.source;";
}

int registerKeyFunctions(sqlite3* db) {
    struct Function {
        const char* name;
        int arguments;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    constexpr Function functions[] = {
        {"lingkabu_phone_key", 2, phoneKeyFunction},
        {"lingkabu_card_uid", 1, cardUidFunction},
        {"lingkabu_key_source", 1, keySourceFunction},
    };
    // Direct only: no trigger or view may call them, so a file never needs this program to be
    // written.
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    // Stops at the first failure; the functions registered before it stay on the connection.
    for (const Function& f : functions) {
        if (const int rc = sqlite3_create_function_v2(db, f.name, f.arguments, flags, nullptr,
                                                      f.call, nullptr, nullptr, nullptr);
            rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}

bool checkRecordKeysAtOpen(sqlite3* db, const std::string& path, int fieldCount,
                           EngineError& error) {
    const std::vector<LookupObject> wanted = recordKeysSchemaObjects();
    std::vector<LookupObject> found;
    sqlite::Statement select;
    // Also lists any further index or trigger on match_keys, so an added one makes the count
    // differ. SQLite's automatic indexes are left out, as they have no text to compare.
    int rc = select.prepare(db,
                            "SELECT type, name, coalesce(sql, '') FROM sqlite_schema WHERE name IN"
                            " ('match_keys', 'match_keys_uid', 'records_keys_removed')"
                            " OR (tbl_name = 'match_keys' AND type IN ('index', 'trigger')"
                            " AND substr(name, 1, 17) <> 'sqlite_autoindex_')");
    while (rc == SQLITE_OK && (rc = select.step()) == SQLITE_ROW) {
        found.push_back({select.columnText(0), select.columnText(1), select.columnText(2)});
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        error = openFailure(rc, db, path);
        return false;
    }
    bool ours = found.size() == wanted.size();
    // Names are unique in the schema, so equal counts with each wanted object present mean that
    // nothing else is there.
    for (std::size_t k = 0; ours && k < wanted.size(); ++k) {
        bool present = false;
        for (const LookupObject& object : found) {
            present = present || (object.type == wanted[k].type && object.name == wanted[k].name &&
                                  object.sql == wanted[k].sql);
        }
        ours = present;
    }
    if (ours) {
        return true;
    }
    // Derived from the records alone: whatever stands in their place goes, and they are made
    // again from the records.
    std::string sql;
    // records_keys_removed is on records and would not go with match_keys, so triggers are dropped
    // by name. The table comes last, after what depends on it; a view is covered in case one has
    // taken a name.
    for (const char* type : {"trigger", "index", "view", "table"}) {
        for (const LookupObject& object : found) {
            if (object.type == type) {
                sql += "DROP " + object.type + " IF EXISTS \"" + object.name + "\";";
            }
        }
    }
    // The table is empty at this point, so the mend finds no stored source for any record and
    // fills in all of them.
    sql += recordKeysSchemaSql() + recordKeysMendSql(fieldCount, defaultPhoneRegion);
    // Dropping, creating and filling commit together, so a failure on the way does not leave the
    // file with half-made tables.
    sqlite::Transaction transaction(db);
    if (transaction.begin() != SQLITE_OK || sqlite::execute(db, sql.c_str()) != SQLITE_OK ||
        transaction.commit() != SQLITE_OK) {
        error = sqlite::errorOf(
            "联系人文件" + inQuotes(path) + "里用来比对联系人的表无法重新建立。", db);
        return false;
    }
    return true;
}

}  // namespace contacts
