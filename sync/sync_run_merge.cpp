// The server's card merged into the record field by field, and a conflict waiting from an
// earlier sync settled by --prefer.
#include "sync/sync_run_state.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "sync/field_merge.h"
#include "sync/kept_card.h"
#include "sync/namesake_keys.h"
#include "sync/sync_conflicts.h"

namespace cardsync::run {

bool SyncRun::mergeServerCard(const SyncRecord& record, SyncLink link, const FetchedCard& fetched,
                              const ServerCard& card, bool againstNothing) {
    // Never synced (an upload whose answer was lost, or a first match): the server's card is
    // the base, and what the record holds beyond it is sent. A namesake has no base at all, and
    // a namesake's conflict still waiting keeps the base it was given then.
    const SyncFields nothing{};
    const bool waitingFirst = link.base.empty() && !link.conflict.empty();
    const SyncFields& base = againstNothing                       ? nothing
                             : link.base.empty() && !waitingFirst ? card.fields
                                                                  : link.baseFields;
    // One number or address spelt two ways is no conflict: each side keeps its spelling.
    SyncFields server = card.fields;
    if (againstNothing) {
        alignSameValues(record.fields, server, request_.region);
    }
    const FieldMerge merge = mergeFields(base, record.fields, server, request_.prefer);
    const bool serverChanged = card.fields != base || link.base != fetched.vcard.toStdString();
    if (merge.conflicts > 0) {
        // Both values kept: the record its own, the server its card, until the person settles.
        link.conflict = fetched.vcard.toStdString();
        link.conflictEtag = fetched.etag.toStdString();
        if (againstNothing) {
            // What the person must choose is the differing fields alone; the rest are merged.
            for (std::size_t i = 0; i < link.baseFields.size(); ++i) {
                link.baseFields[i] = merge.conflict[i] ? std::string() : card.fields[i];
            }
        }
        report_.notes.push_back(quoted(record.fields[0]) +
                                (againstNothing || waitingFirst
                                     ? " 在本地和服务器上都有，但有几项不一样，"
                                     : " 在本地和服务器上都改了同一项，") +
                                "两边的值都已保留，等你决定。");
        return state_.updateRecord(record.record, merge.fields, record.card, link) || fileFailed();
    }
    const contacts::StoredCard kept = withLocalAdditions(record, link.base, card, request_.region);
    link.etag = fetched.etag.toStdString();
    link.base = fetched.vcard.toStdString();
    link.baseFields = server;
    link.conflict.clear();
    link.conflictEtag.clear();
    if (!state_.updateRecord(record.record, merge.fields, kept, link, &card.stored)) {
        return fileFailed();
    }
    report_.downloaded += serverChanged && record.link && !record.link->base.empty() ? 1 : 0;
    return true;
}

// A conflict from an earlier sync, settled now by --prefer against the server's card it kept.
bool SyncRun::settleWaitingConflict(SyncRecord& record, bool& settled) {
    // Read again where it is changed: the card may have been edited since the page was read.
    settled = false;
    return inTransaction([&] {
        bool found = readRecord(record.record, record);
        if (!found || !record.link || record.link->conflict.empty()) {
            return report_.fileFailure.empty();
        }
        settled = true;
        std::array<bool, contacts::contactFieldCount> takeServer{};
        takeServer.fill(request_.prefer == Prefer::server);
        return settleInBatch(state_, record, takeServer, request_.region) || fileFailed();
    });
}

}  // namespace cardsync::run
