/*
 * Compares telephones and e-mail addresses by key rather than by spelling. namesakeKeys gathers
 * the keys of a record's two fields and of its stored card and sorts them; shareKey walks two such
 * lists side by side and relies on that order. alignSameValues applies the same key functions to
 * the fields alone, so with the same region both judge a number or an address alike.
 */
#include "sync/namesake_keys.h"

#include <algorithm>

#include "formats/stored_card.h"
#include "formats/vcard_property.h"
#include "matching/phone_key.h"

namespace cardsync {

namespace {

// A text without a key adds nothing, so two cards that both lack a telephone do not match on an
// empty one.
void addTelephone(std::vector<std::string>& keys, std::string text, const std::string& region) {
    if (text.rfind("tel:", 0) == 0) {
        text.erase(0, 4);
    }
    const std::string key = matching::phoneKey(text, region);
    if (!key.empty()) {
        keys.push_back("t" + key);
    }
}

void addEmail(std::vector<std::string>& keys, std::string_view text) {
    if (text.rfind("mailto:", 0) == 0) {
        text.remove_prefix(7);
    }
    const std::string key = matching::emailKey(text);
    if (!key.empty()) {
        keys.push_back("e" + key);
    }
}

}  // namespace

std::vector<std::string> namesakeKeys(const contacts::SyncFields& fields,
                                      const contacts::StoredCard& card, const std::string& region) {
    std::vector<std::string> keys;
    addTelephone(keys, fields[5], region);
    addEmail(keys, fields[6]);
    std::vector<exchange::CardProperty> properties;
    // A stored card that is empty or cannot be parsed adds no keys; those of the two fields still
    // count.
    if (!card.vcard.empty() && exchange::parseStoredVCard(card.vcard, properties)) {
        for (const exchange::CardProperty& property : properties) {
            if (property.name == "TEL") {
                addTelephone(keys, exchange::unescaped(property.value), region);
            } else if (property.name == "EMAIL") {
                addEmail(keys, exchange::unescaped(property.value));
            }
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

void alignSameValues(const contacts::SyncFields& local, contacts::SyncFields& server,
                     const std::string& region) {
    const std::string telephone = matching::phoneKey(local[5], region);
    // Two empty keys would be equal too, hence the first test: without a local number the server's
    // field stays as it is.
    if (!telephone.empty() && telephone == matching::phoneKey(server[5], region)) {
        server[5] = local[5];
    }
    const std::string email = matching::emailKey(local[6]);
    if (!email.empty() && email == matching::emailKey(server[6])) {
        server[6] = local[6];
    }
}

bool shareKey(const std::vector<std::string>& one, const std::vector<std::string>& other) {
    auto a = one.begin();
    auto b = other.begin();
    // The smaller key cannot come later in the other sorted list, so only its side moves on:
    // {"e1", "t2"} against {"t2"} steps past "e1" and meets at "t2".
    while (a != one.end() && b != other.end()) {
        if (*a == *b) {
            return true;
        }
        *a < *b ? ++a : ++b;
    }
    return false;
}

}  // namespace cardsync
