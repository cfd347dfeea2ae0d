// The card a record keeps when it takes the server's: the server's, with what the record's own
// card holds that the server's lacks, so that taking the server's card takes nothing away.
#pragma once

#include <string>

#include "contacts/record_sync.h"
#include "sync/server_card.h"

namespace cardsync {

// lastBase: the server's card as last in step (empty at a first link or while never in step).
// Once in step, the property lines the record's card gained since (an import completed it); at a
// first link, what the record's own card holds beyond its fields (neither a field's source, nor a
// second form of one, nor bookkeeping). They follow the server's own properties, and go up with
// the next upload, which then sends the stored card whole.
contacts::StoredCard withLocalAdditions(const contacts::SyncRecord& record,
                                        const std::string& lastBase, const ServerCard& card,
                                        const std::string& region);

}  // namespace cardsync
