// A card as the server holds it, turned into what the contact file keeps, and back: the body an
// upload sends is the server's card as last synced with the seven fields laid over it, so that
// whatever another client wrote (a photo, a birthday, a second telephone, notes, groups, X-
// properties) goes back unchanged.
#pragma once

#include <string>
#include <string_view>

#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "formats/card_writers.h"

namespace cardsync {

struct ServerCard {
    contacts::SyncFields fields;  // cut to the fields' 60 characters, as an import cuts them
    contacts::StoredCard stored;  // what the file keeps beside the record (empty for a card that
                                  // its fields give back whole)
    std::string uid;              // the UID property's value; empty when the card has none
    std::string problem;          // non-empty: not one vCard (the text says why)
};

// One vCard text (2.1, 3.0 or 4.0, UTF-8) as the server sent it. A card with a line over the
// reader's limit is refused too: what was read past could not go back with an upload; so is one
// with NUL, another control character (TAB, LF and CR aside) or bytes that are not UTF-8.
ServerCard readServerCard(std::string_view vcard);
// The problem readServerCard gives such a card.
inline const std::string unreadableCardText = "服务器发来的内容里有控制字符或不是 UTF-8 的字节。";

// The body of an upload, vCard 3.0 unless asked for 4.0: base (the server's card as last synced;
// empty for a card never on the server, which then starts from the record's own stored card) with
// the fields laid over it as the export lays them, and UID set to uid (added after VERSION when
// missing, its value replaced when it differs; an empty uid leaves the card's own).
std::string uploadBody(const contacts::SyncFields& fields, std::string_view base,
                       const contacts::StoredCard& localCard, const std::string& uid,
                       exchange::VCardVersion version = exchange::VCardVersion::v30);

// Whether a card as the server sent it is a vCard 4.0.
bool isVCard4(std::string_view vcard);

// A new random UUID, lower case, for a record that has no UID.
std::string newUid();

// The href a new card's upload uses: the collection's path, then the UID with anything but
// [A-Za-z0-9._-] percent-encoded, then ".vcf".
std::string plannedHref(std::string_view collectionPath, std::string_view uid);

}  // namespace cardsync
