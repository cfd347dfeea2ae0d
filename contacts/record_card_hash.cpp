/*
 * Computes a 16-digit hex hash over a card's two texts, offers the same computation to SQL as
 * card_hash, and creates or locates the table that keeps such hashes. C++ callers and SQL
 * statements end in the same cardHash, so values from either side can be compared directly. The
 * table functions work without the hashing.
 */
#include "contacts/record_card_hash.h"

#include <cstdint>

#include "contacts/sqlite_database.h"

namespace contacts {

namespace {

// Continues the running hash, so successive calls hash their inputs joined together and an empty
// input changes nothing. Without the unsigned cast a byte above 0x7f could sign-extend and disturb
// the upper bits.
void feed(std::uint64_t& hash, std::string_view bytes) {
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
}

std::string_view textOf(sqlite3_value* value) {
    // The text is asked for before its length: this call may convert the value to UTF-8, and the
    // byte count must be that of the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text == nullptr
               ? std::string_view()
               : std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

void cardHashFunction(sqlite3_context* context, int, sqlite3_value** values) {
    const std::string hash = cardHash(textOf(values[0]), textOf(values[1]));
    // SQLITE_TRANSIENT makes SQLite copy the text, since hash is gone when this function returns.
    sqlite3_result_text(context, hash.c_str(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
}

}  // namespace

// The first text's length goes in too, so that no split of the same bytes gives the same hash.
std::string cardHash(std::string_view vcard, std::string_view derived) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // For example "ab" and "c" are hashed as "2:abc", but "a" and "bc" as "1:abc".
    feed(hash, std::to_string(vcard.size()) + ":");
    feed(hash, vcard);
    feed(hash, derived);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Filled from the last digit backwards, the lowest four bits first; a small hash keeps its
    // leading zeros and the text stays 16 characters long.
    for (int k = 15; k >= 0; --k, hash >>= 4) {
        text[static_cast<std::size_t>(k)] = digits[hash & 0xf];
    }
    return text;
}

int registerCardHash(sqlite3* db) {
    return sqlite3_create_function_v2(db, "card_hash", 2,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                      nullptr, cardHashFunction, nullptr, nullptr, nullptr);
}

int makeCardHashTable(sqlite3* db) {
    return sqlite::execute(db,
                           "CREATE TABLE IF NOT EXISTS sync_card_hashes (uid TEXT PRIMARY KEY,"
                           " hash TEXT NOT NULL) WITHOUT ROWID");
}

std::string cardHashSource(sqlite3* db) {
    // With no column named, the call only tells whether the table exists.
    const bool kept =
        sqlite3_table_column_metadata(db, "main", cardHashTable, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr) == SQLITE_OK;
    return kept ? cardHashTable : "(SELECT '' AS uid, '' AS hash WHERE 0)";
}

}  // namespace contacts
