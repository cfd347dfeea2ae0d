// A fingerprint of a record's whole card, kept per link each time the sync leaves the card in
// step with the server, so that a change of the card alone (a property an import added) is an
// upload as a change of a field is.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "contacts/record_engine.h"

namespace contacts {

// The table: one row per link by its UID (which follows the link when its record is renumbered),
// absent for a link the sync never left in step since fingerprints were kept: unknown, never an
// upload by itself.
inline constexpr const char* cardHashTable = "sync_card_hashes";

// FNV-1a 64 of both texts, in hex. An empty card has one too.
std::string cardHash(std::string_view vcard, std::string_view derived);
inline std::string cardHash(const StoredCard& card) {
    return cardHash(card.vcard, card.derived);
}

// card_hash(vcard, derived) for this connection's own statements (NULLs read empty); not for the
// schema, so the file needs nothing of ours to be read by another tool.
int registerCardHash(sqlite3* db);
// The table made when a file from before it lacks it, by the first sync change (an open writes
// nothing to a sound file); SQLite's code.
int makeCardHashTable(sqlite3* db);
// What a query reads the hashes from: the table, or while the file has none an empty row set of
// its columns (uid, hash).
std::string cardHashSource(sqlite3* db);

}  // namespace contacts
