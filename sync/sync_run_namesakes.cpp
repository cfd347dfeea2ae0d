// A server card without a link finds its record: by its UID, by seven equal fields, or as the
// one namesake here that shares a telephone or an e-mail address with it, when no other card of
// that name on either side shares it.
#include <QSet>
#include <algorithm>

#include "sync/namesake_keys.h"
#include "sync/sync_run_state.h"

namespace cardsync::run {

namespace {

// Beyond this many records of one name only seven equal fields link a card.
constexpr std::size_t namedLimit = 1000;
// The survey's cards are kept for applying up to this many bytes; the rest are fetched again.
constexpr std::size_t keptLimit = 64u << 20;

bool neverSynced(const SyncRecord& record) {
    return !record.link || record.link->base.empty();
}

}  // namespace

bool SyncRun::surveyNamesakes(const std::vector<QString>& hrefs, std::vector<FetchedCard>& kept,
                              QSet<QString>& done) {
    serverNamesakes_.clear();
    namesakesKnown_ = false;
    bool any = request_.dryRun;
    if (hrefs.empty() ||
        (!any && !onFile([&] { return state_.anyNeverSynced(any) || fileFailed(); }))) {
        return report_.fileFailure.empty() && !report_.cancelled;
    }
    if (!any) {
        return true;
    }
    std::size_t keptBytes = 0;
    for (std::size_t at = 0; at < hrefs.size(); at += fetchBatch) {
        const std::size_t end = std::min(hrefs.size(), at + fetchBatch);
        const std::vector<QString> batch(hrefs.begin() + static_cast<std::ptrdiff_t>(at),
                                         hrefs.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<FetchedCard> cards;
        if (!fetchApplicable(batch, cards)) {
            return false;
        }
        done.unite(QSet<QString>(batch.begin(), batch.end()));
        for (FetchedCard& fetched : cards) {
            if (!fetched.missing && !fetched.unreadable) {
                const ServerCard card = readServerCard(fetched.vcard.toStdString());
                if (card.problem.empty() && !card.fields[0].empty()) {
                    serverNamesakes_[card.fields[0]].push_back(
                        {fetched.href, namesakeKeys(card.fields, card.stored, request_.region)});
                }
            }
            keptBytes += static_cast<std::size_t>(fetched.vcard.size());
            if (keptBytes <= keptLimit) {
                kept.push_back(std::move(fetched));
            } else {
                done.remove(fetched.href);
            }
        }
    }
    namesakesKnown_ = true;
    return true;
}

bool SyncRun::findFirstLink(const FetchedCard& fetched, const ServerCard& card, FirstLink& found) {
    found = {};
    // The link that holds the card's UID already; one that was synced belongs to another href,
    // and then the server has two cards of one UID.
    if (!card.uid.empty() && !state_.findByUid(card.uid, found.holder)) {
        return fileFailed();
    }
    if (found.holder && found.holder->base.empty() && !taken_.count(found.holder->record)) {
        found.match = FirstMatch::uid;
        found.record = found.holder->record;
        return true;
    }
    std::vector<SyncRecord> named;
    if (!state_.forEachNamed(card.fields[0], [&](const SyncRecord& record) {
            named.push_back(record);
            return named.size() <= namedLimit;
        })) {
        return fileFailed();
    }
    if (named.size() > namedLimit) {
        std::optional<SyncLink> link;
        if (!state_.findUnsyncedWithFields(card.fields, link)) {
            return fileFailed();
        }
        if (link && !taken_.count(link->record)) {
            found.match = FirstMatch::sameFields;
            found.record = link->record;
        }
        return true;
    }
    for (const SyncRecord& record : named) {
        if (taken_.count(record.record) || !neverSynced(record)) {
            continue;
        }
        // A record the dry run has not given a link yet would take its own card's UID.
        const bool sameUid = !record.link && !card.uid.empty() && !found.holder &&
                             readServerCard(record.card.vcard).uid == card.uid;
        if (sameUid || record.fields == card.fields) {
            found.match = sameUid ? FirstMatch::uid : FirstMatch::sameFields;
            found.record = record.record;
            return true;
        }
    }
    return findNamesake(fetched, card, named, found);
}

bool SyncRun::findNamesake(const FetchedCard& fetched, const ServerCard& card,
                           const std::vector<SyncRecord>& named, FirstLink& found) {
    const std::string& name = card.fields[0];
    const std::vector<std::string> keys = namesakeKeys(card.fields, card.stored, request_.region);
    if (name.empty() || !namesakesKnown_ || keys.empty()) {
        return true;
    }
    // Exactly one record of the name shares a value with the card…
    const SyncRecord* only = nullptr;
    std::vector<std::string> onlyKeys;
    for (const SyncRecord& record : named) {
        std::vector<std::string> recordKeys =
            namesakeKeys(record.fields, record.card, request_.region);
        if (!shareKey(keys, recordKeys)) {
            continue;
        }
        if (only != nullptr) {
            return true;
        }
        only = &record;
        onlyKeys = std::move(recordKeys);
    }
    if (only == nullptr || !neverSynced(*only) || (only->link && !only->link->conflict.empty()) ||
        taken_.count(only->record)) {
        return true;
    }
    // … and no other card of the name on the server shares one with the record: neither one
    // still without a link nor one linked to another record of the name.
    const auto there = serverNamesakes_.find(name);
    if (there != serverNamesakes_.end()) {
        for (const ServerNamesake& other : there->second) {
            if (other.href != fetched.href && shareKey(other.keys, onlyKeys)) {
                return true;
            }
        }
    }
    for (const SyncRecord& record : named) {
        if (record.record == only->record || !record.link || record.link->base.empty() ||
            record.link->baseFields[0] != name) {
            continue;
        }
        const ServerCard linked = readServerCard(record.link->base);
        if (shareKey(namesakeKeys(linked.fields, linked.stored, request_.region), onlyKeys)) {
            return true;
        }
    }
    found.match = FirstMatch::namesake;
    found.record = only->record;
    return true;
}

}  // namespace cardsync::run
