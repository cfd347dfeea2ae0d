// The dry run: the server's changes read and matched as a sync would match them, the program's
// counted, and nothing written to either side.
#include <algorithm>

#include "sync/field_merge.h"
#include "sync/kept_card.h"
#include "sync/namesake_keys.h"
#include "sync/sync_run_state.h"

namespace cardsync::run {

// The server's half goes first because it fills taken_ with the records its cards match, and
// planLocalChanges skips those so that none is counted twice. If the server's half returns false,
// the local half is not run and the report keeps the counts reached so far. The requests are read
// last, to take in those of both halves.
SyncReport SyncRun::plan() {
    planServer() && onFile([&] { return planLocalChanges(); });
    report_.requests = client_->requestCount();
    return report_;
}

bool SyncRun::planServer() {
    Changes changes;
    bool whole = false;
    std::vector<QString> wanted;
    std::vector<QString> unlinked;
    std::vector<FetchedCard> kept;
    QSet<QString> done;
    // The survey must come before any card is planned: findNamesake matches nothing until
    // namesakesKnown_ is set.
    if (!listChanges(changes, whole) || !wantedCards(changes, wanted, unlinked) ||
        !surveyNamesakes(unlinked, kept, done)) {
        return false;
    }
    const auto planEach = [&](const std::vector<FetchedCard>& cards) {
        return std::all_of(cards.begin(), cards.end(), [&](const FetchedCard& card) {
            return onFile([&] { return planServerCard(card); });
        });
    };
    if (!planEach(kept)) {
        return false;
    }
    // Cards in kept are already counted, so their hrefs must not be fetched again. Those the
    // survey read but dropped for size are no longer in done, and stay in wanted.
    std::erase_if(wanted, [&](const QString& href) { return done.contains(href); });
    for (std::size_t at = 0; at < wanted.size(); at += fetchBatch) {
        const std::size_t end = std::min(wanted.size(), at + fetchBatch);
        std::vector<FetchedCard> cards;
        if (!fetchApplicable({wanted.begin() + static_cast<std::ptrdiff_t>(at),
                              wanted.begin() + static_cast<std::ptrdiff_t>(end)},
                             cards) ||
            !planEach(cards)) {
            return false;
        }
    }
    return true;
}

// Follows the path of applyServerCard and mergeServerCard, but leaves its result only in report_
// and taken_. A card that cannot be planned returns true, so that the rest still are; false ends
// the run.
bool SyncRun::planServerCard(const FetchedCard& fetched) {
    if (fetched.missing || fetched.unreadable || fetched.etag.isEmpty()) {
        return true;
    }
    const ServerCard card = readServerCard(fetched.vcard.toStdString());
    if (!card.problem.empty()) {
        return true;
    }
    std::optional<SyncLink> link;
    if (!state_.findByHref(text(fetched.href), link)) {
        return fileFailed();
    }
    FirstLink found;
    if (link) {
        found.record = link->record;
    } else if (!findFirstLink(fetched, card, found)) {
        return false;
    }
    if (!link && found.match == FirstMatch::none) {
        ++report_.downloaded;
        return true;
    }
    SyncRecord record;
    if (!readRecord(found.record, record)) {
        return report_.fileFailure.empty();
    }
    // Taken from here on: a later server card cannot match this record as well, and
    // planLocalChanges passes over it.
    taken_.insert(record.record);
    if (record.link && !record.link->conflict.empty()) {
        // Already waiting for the person: counted with the local changes' conflicts.
        taken_.erase(record.record);
        return true;
    }
    const bool synced = link && !link->base.empty();
    const SyncFields nothing{};
    // A namesake has no common past, so it is merged over empty fields. A first match by UID or by
    // fields takes the server's card as base, so what differs in the record counts as a local
    // change.
    const SyncFields& base = found.match == FirstMatch::namesake ? nothing
                             : synced                            ? link->baseFields
                                                                 : card.fields;
    SyncFields server = card.fields;
    if (found.match == FirstMatch::namesake) {
        alignSameValues(record.fields, server, request_.region);
    }
    const FieldMerge merge = mergeFields(base, record.fields, server, Prefer::none);
    report_.linked += link ? 0 : 1;
    if (merge.conflicts > 0) {
        ++report_.conflicts;
        return true;
    }
    const bool serverChanged =
        synced && (card.fields != base || link->base != fetched.vcard.toStdString());
    report_.downloaded += serverChanged ? 1 : 0;
    // What the record's card holds beyond the server's goes up too.
    const contacts::StoredCard kept =
        withLocalAdditions(record, synced ? link->base : std::string(), card, request_.region);
    const bool cardGoesUp = kept.vcard != card.stored.vcard || kept.derived != card.stored.derived;
    // One card can count both ways. With base A, record A and server B, the merge equals the
    // server's and only downloaded rises; if the record also changed another field, uploaded rises
    // too.
    report_.uploaded += merge.fields != server || cardGoesUp ? 1 : 0;
    return true;
}

bool SyncRun::planLocalChanges() {
    const auto unlinked = [&](const SyncRecord& record) {
        report_.uploaded += taken_.count(record.record) ? 0 : 1;
        return true;
    };
    const auto changed = [&](const SyncRecord& record) {
        if (taken_.count(record.record) == 0) {
            ++(record.link->conflict.empty() ? report_.uploaded : report_.conflicts);
        }
        return true;
    };
    // Counted without asking the server, so a sync that finds the card changed there and restores
    // it deletes fewer.
    const auto deleted = [&](const contacts::SyncTombstone&) {
        ++report_.deleted;
        return true;
    };
    return (state_.forEachUnlinked(0, unlinked) && state_.forEachLocalChange(0, changed) &&
            state_.forEachTombstone({}, deleted)) ||
           fileFailed();
}

}  // namespace cardsync::run
