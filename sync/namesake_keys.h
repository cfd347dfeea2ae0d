// What tells two cards of one name for one person at the first sync: a telephone (compared as a
// number) or an e-mail address that both hold.
#pragma once

#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "contacts/record_sync.h"

namespace cardsync {

// The keys of the card's telephones and e-mail addresses: the two fields and every TEL and EMAIL
// of the stored card, sorted, without repeats; a telephone "t" + its number's key, an address
// "e" + its key.
std::vector<std::string> namesakeKeys(const contacts::SyncFields& fields,
                                      const contacts::StoredCard& card, const std::string& region);

// The server's telephone and e-mail fields given the record's spelling where both hold the same
// number or address, so that a first merge finds them equal.
void alignSameValues(const contacts::SyncFields& local, contacts::SyncFields& server,
                     const std::string& region);

// Whether two sorted key lists share a key.
bool shareKey(const std::vector<std::string>& one, const std::vector<std::string>& other);

}  // namespace cardsync
