// Before anything is sent: every record gets its link, and links are made new again.
#include "sync/sync_run_state.h"

#include <algorithm>
#include <optional>

namespace cardsync::run {

// Every record gets its UID and the href its upload will use before anything is sent, so that a
// sync killed after the upload finds the same href again and never makes the card twice.
bool SyncRun::assignLinks() {
    std::int64_t after = 0;
    for (;;) {
        std::vector<SyncRecord> page;
        if (!onFile([&] {
                return state_.forEachUnlinked(after, [&](const SyncRecord& record) {
                    page.push_back(record);
                    return page.size() < 500;
                }) || fileFailed();
            })) {
            return false;
        }
        if (page.empty()) {
            return true;
        }
        after = page.back().record;
        const bool written = inTransaction([&] {
            for (const SyncRecord& record : page) {
                SyncLink link;
                link.record = record.record;
                link.uid = readServerCard(record.card.vcard).uid;
                std::optional<SyncLink> taken;
                if (!link.uid.empty() && !state_.findByUid(link.uid, taken)) {
                    return fileFailed();
                }
                if (link.uid.empty() || taken) {
                    link.uid = newUid();
                }
                link.href = plannedHref(collectionPath(), link.uid);
                if (!state_.writeLink(link)) {
                    return fileFailed();
                }
            }
            return true;
        });
        if (!written) {
            return false;
        }
    }
}

bool SyncRun::keepCardHashes() {
    bool any = false;
    if (!onFile([&] { return state_.cardHashesToKeep(any) || fileFailed(); })) {
        return false;
    }
    return !any || inTransaction([&] { return state_.keepUnknownCardHashes() || fileFailed(); });
}

bool SyncRun::makeNew(SyncLink& link) {
    link.etag.clear();
    link.base.clear();
    link.conflict.clear();
    link.conflictEtag.clear();
    return state_.writeLink(link) || fileFailed();
}

bool SyncRun::makeAgain(const std::vector<QString>& hrefs) {
    for (std::size_t at = 0; at < hrefs.size(); at += fetchBatch) {
        const std::size_t end = std::min(hrefs.size(), at + fetchBatch);
        if (!inTransaction([&] {
                for (std::size_t k = at; k < end; ++k) {
                    std::optional<SyncLink> link;
                    if (!state_.findByHref(text(hrefs[k]), link)) {
                        return fileFailed();
                    }
                    if (link && !makeNew(*link)) {
                        return false;
                    }
                }
                return true;
            })) {
            return false;
        }
    }
    return true;
}

}  // namespace cardsync::run
