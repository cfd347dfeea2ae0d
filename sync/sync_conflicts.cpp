#include "sync/sync_conflicts.h"

#include "sync/field_merge.h"
#include "sync/server_card.h"

namespace cardsync {

bool nextConflict(contacts::RecordEngine& engine, std::int64_t after, WaitingConflict& conflict,
                  bool& found) {
    contacts::RecordSync state(engine);
    found = false;
    // A record in conflict always differs from its base, so the local changes hold them all.
    const bool read = state.forEachLocalChange(after, [&](const contacts::SyncRecord& record) {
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

bool settleConflict(contacts::RecordEngine& engine, std::int64_t record,
                    const std::array<bool, contacts::contactFieldCount>& takeServer, bool& found) {
    contacts::RecordSync state(engine);
    contacts::SyncRecord current;
    found = false;
    if (!state.readRecord(record, current, found)) {
        return false;
    }
    found = found && current.link && !current.link->conflict.empty();
    if (!found) {
        return true;
    }
    contacts::SyncLink link = *current.link;
    const ServerCard card = readServerCard(link.conflict);
    FieldMerge merge = mergeFields(link.baseFields, current.fields, card.fields, Prefer::none);
    for (std::size_t i = 0; i < merge.fields.size(); ++i) {
        if (merge.conflict[i] && takeServer[i]) {
            merge.fields[i] = card.fields[i];
        }
    }
    link.etag = link.conflictEtag;
    link.base = link.conflict;
    link.baseFields = card.fields;
    link.conflict.clear();
    link.conflictEtag.clear();
    if (!state.begin()) {
        return false;
    }
    if (!state.updateRecord(record, merge.fields, card.stored, link)) {
        state.rollback();
        return false;
    }
    return state.commit();
}

}  // namespace cardsync
