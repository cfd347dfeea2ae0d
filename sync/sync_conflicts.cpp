/*
 * Finds records whose link holds a waiting conflict and settles them by merging the base, local
 * and server fields. nextConflict merges with no preference, only to learn which fields clash;
 * settleInBatch repeats that merge, overrides the clashing fields where takeServer asks, and
 * writes record and link together. settleConflict gives it a transaction of its own and reads the
 * record again inside it, since the conflict may be gone by then.
 */
#include "sync/sync_conflicts.h"

#include "contacts/record_card_hash.h"
#include "sync/field_merge.h"
#include "sync/kept_card.h"
#include "sync/server_card.h"

namespace cardsync {

bool nextConflict(contacts::RecordEngine& engine, std::int64_t after, WaitingConflict& conflict,
                  bool& found) {
    contacts::RecordSync state(engine);
    found = false;
    // A record in conflict always differs from its base, so the local changes hold them all.
    const bool read = state.forEachLocalChange(after, [&](const contacts::SyncRecord& record) {
        // True goes on to the next changed record; the false below stops the walk at the first
        // conflict.
        if (!record.link || record.link->conflict.empty()) {
            return true;
        }
        conflict.record = record.record;
        conflict.local = record.fields;
        conflict.server = readServerCard(record.link->conflict).fields;
        const FieldMerge merge =
            mergeFields(record.link->baseFields, record.fields, conflict.server, Prefer::none);
        conflict.conflicting = merge.conflict;
        found = true;
        return false;
    });
    return read;
}

bool settleInBatch(contacts::RecordSync& state, contacts::SyncRecord& record,
                   const std::array<bool, contacts::contactFieldCount>& takeServer,
                   const std::string& region) {
    contacts::SyncLink& link = *record.link;
    const ServerCard card = readServerCard(link.conflict);
    FieldMerge merge = mergeFields(link.baseFields, record.fields, card.fields, Prefer::none);
    for (std::size_t i = 0; i < merge.fields.size(); ++i) {
        // takeServer counts only where both sides clash: set for a field changed here alone, it is
        // ignored and the local value stays.
        if (merge.conflict[i] && takeServer[i]) {
            merge.fields[i] = card.fields[i];
        }
    }
    // Given the old base, so this has to run before link.base is replaced below.
    const contacts::StoredCard kept = withLocalAdditions(record, link.base, card, region);
    // The server's card becomes the base, so that the next sync sends the result with its ETag.
    link.etag = link.conflictEtag;
    link.base = link.conflict;
    link.baseFields = card.fields;
    // An empty conflict marks the record as settled: nextConflict and settleConflict both pass
    // over it.
    link.conflict.clear();
    link.conflictEtag.clear();
    record.fields = merge.fields;
    record.card = kept;
    // In step with the server's card from now on, as updateRecord keeps it.
    record.syncedCardHash = contacts::cardHash(card.stored);
    return state.updateRecord(record.record, record.fields, record.card, link, &card.stored);
}

bool settleConflict(contacts::RecordEngine& engine, std::int64_t record,
                    const std::array<bool, contacts::contactFieldCount>& takeServer, bool& found) {
    contacts::RecordSync state(engine);
    found = false;
    if (!state.begin()) {
        return false;
    }
    contacts::SyncRecord current;
    if (!state.readRecord(record, current, found)) {
        state.rollback();
        return false;
    }
    found = found && current.link && !current.link->conflict.empty();
    if (!found) {
        // Nothing to settle is no error: the answer is true with found false, and the transaction
        // ends without a write.
        state.rollback();
        return true;
    }
    if (!settleInBatch(state, current, takeServer)) {
        state.rollback();
        return false;
    }
    return state.commit();
}

}  // namespace cardsync
