// The server's changes taken in: listed, fetched a batch at a time, merged, and what it removed
// removed here, unless it is many.
#include "sync/sync_run_state.h"

#include <sys/stat.h>

#include <QSet>
#include <algorithm>
#include <optional>

#include "sync/server_values.h"

namespace cardsync::run {

namespace {

bool isFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool SyncRun::pull() {
    Changes changes;
    bool whole = false;
    const int ignoredBefore = client_->ignoredHrefs();
    if (!listChanges(changes, whole)) {
        return false;
    }
    if (whole && client_->ignoredHrefs() > ignoredBefore) {
        // A listing with hrefs left out is no proof that a card it lacks is gone.
        whole = false;
        report_.notes.push_back(
            "服务器列出的名片有些不在这个通讯录里，这次不因服务器上没有而删除本地的名片。");
    }
    // What the server no longer lists: for a whole listing, every confirmed link not in it.
    std::vector<QString> removed = std::move(changes.removed);
    if (whole) {
        QSet<QString> listed;
        for (const CardVersion& version : changes.changed) {
            listed.insert(version.href);
        }
        if (!onFile([&] {
                return state_.forEachLink(0, [&](const SyncLink& link) {
                    const QString href = QString::fromStdString(link.href);
                    if (!link.etag.empty() && !listed.contains(href)) {
                        removed.push_back(href);
                    }
                    return true;
                }) || fileFailed();
            })) {
            return false;
        }
    }
    // A mass deletion held back for the person stops the sync before anything else: the next
    // sync finds the same, with the cards it links meanwhile not hiding how many are gone.
    if (!settleMissing(removed) || report_.missing > 0) {
        return false;
    }
    for (std::size_t at = 0; at < removed.size(); at += fetchBatch) {
        const std::size_t end = std::min(removed.size(), at + fetchBatch);
        if (!inTransaction([&] {
                for (std::size_t k = at; k < end; ++k) {
                    if (!applyRemoved(removed[k])) {
                        return false;
                    }
                }
                return true;
            })) {
            return false;
        }
    }
    // The cards whose ETag is not the one last seen, in one reading.
    std::vector<QString> wanted;
    std::vector<QString> unlinked;
    std::vector<FetchedCard> kept;
    QSet<QString> done;
    if (!wantedCards(changes, wanted, unlinked) || !surveyNamesakes(unlinked, kept, done)) {
        return false;
    }
    // What the survey read is applied as it was read, the rest fetched a batch at a time.
    for (std::size_t at = 0; at < kept.size(); at += fetchBatch) {
        const std::size_t end = std::min(kept.size(), at + fetchBatch);
        if (!applyCards({kept.begin() + static_cast<std::ptrdiff_t>(at),
                         kept.begin() + static_cast<std::ptrdiff_t>(end)})) {
            return false;
        }
    }
    std::erase_if(wanted, [&](const QString& href) { return done.contains(href); });
    for (std::size_t at = 0; at < wanted.size(); at += fetchBatch) {
        const std::size_t end = std::min(wanted.size(), at + fetchBatch);
        const std::vector<QString> batch(wanted.begin() + static_cast<std::ptrdiff_t>(at),
                                         wanted.begin() + static_cast<std::ptrdiff_t>(end));
        if (!applyFetched(batch)) {
            return false;
        }
    }
    if (!onFile([&] { return noneConfirmed(emptyAtToken_); })) {
        return false;
    }
    // Only once every change is in: a sync stopped before lists them again, and the cards
    // already taken are passed over by their ETags. So does one with a card left for later.
    const std::string token = changes.newToken.toStdString();
    if (token == account_.syncToken || leftForLater_) {
        return true;
    }
    return inTransaction([&] { return state_.setSyncToken(token) || fileFailed(); });
}

bool SyncRun::wantedCards(const Changes& changes, std::vector<QString>& wanted,
                          std::vector<QString>& unlinked) {
    return onFile([&] {
        for (const CardVersion& version : changes.changed) {
            std::optional<SyncLink> link;
            if (!state_.findByHref(text(version.href), link)) {
                return fileFailed();
            }
            const std::string etag = version.etag.toStdString();
            if (!link || (link->etag != etag && link->conflictEtag != etag)) {
                wanted.push_back(version.href);
            }
            if (!link) {
                unlinked.push_back(version.href);
            }
        }
        return true;
    });
}

// The changes since the stored token; whole when they are the whole collection instead (no
// token yet, a token the server no longer knows, or a server without sync-collection).
bool SyncRun::listChanges(Changes& changes, bool& whole) {
    // What this sync learned of the server is kept for the next one, once it answered.
    bool noReport = account_.noSyncCollection;
    auto keepTraits = [&] {
        const std::string scheme = client_->authScheme().toStdString();
        if (request_.dryRun) {
            return true;
        }
        if ((scheme.empty() || scheme == account_.authScheme) &&
            noReport == account_.noSyncCollection) {
            return true;
        }
        const std::string kept = scheme.empty() ? account_.authScheme : scheme;
        return inTransaction(
            [&] { return state_.setServerTraits(kept, noReport) || fileFailed(); });
    };
    bool tokenInvalid = false;
    Failure failure;
    if (!noReport) {
        failure = client_->changesSince(book_, QByteArray::fromStdString(account_.syncToken),
                                        changes, tokenInvalid);
    }
    // A token the server no longer knows: everything again, from no token.
    whole = account_.syncToken.empty() || (!failure && tokenInvalid);
    if (!noReport && !failure && tokenInvalid) {
        changes = {};
        failure = client_->changesSince(book_, QByteArray(), changes, tokenInvalid);
    }
    if (!noReport && !failure && !tokenInvalid) {
        return keepTraits();
    }
    // A server that offers no sync-collection: compare every ETag, and until the next setup
    // without asking for the report again.
    const bool refused =
        failure.kind == FailureKind::refused || failure.kind == FailureKind::notFound;
    if (!noReport && !tokenInvalid && !refused) {
        return serverFailed(failure);
    }
    noReport = noReport || refused;
    changes = {};
    whole = true;
    failure = client_->listCards(
        book_, [&](const CardVersion& version) { changes.changed.push_back(version); });
    return failure ? serverFailed(failure) : keepTraits();
}

bool SyncRun::applyFetched(const std::vector<QString>& hrefs) {
    std::vector<FetchedCard> cards;
    return fetchApplicable(hrefs, cards) && applyCards(cards);
}

bool SyncRun::applyCards(const std::vector<FetchedCard>& cards) {
    return cards.empty() || inTransaction([&] {
               for (const FetchedCard& card : cards) {
                   if (!(card.missing ? applyRemoved(card.href) : applyServerCard(card))) {
                       return false;
                   }
               }
               return true;
           });
}

// Cards too large to be held together go in halves; one too large alone is left with a note. A
// card given without an ETag is asked for alone, for the ETag its GET gives.
bool SyncRun::fetchApplicable(const std::vector<QString>& hrefs, std::vector<FetchedCard>& cards) {
    if (stopped()) {
        return false;
    }
    std::vector<FetchedCard> batch;
    if (const Failure failure = client_->fetchCards(book_, hrefs, batch)) {
        if (failure.kind != FailureKind::cardTooLarge) {
            return serverFailed(failure);
        }
        if (hrefs.size() == 1) {
            return leftAlone(hrefs.front(), failure);
        }
        const auto half = hrefs.begin() + static_cast<std::ptrdiff_t>(hrefs.size() / 2);
        return fetchApplicable({hrefs.begin(), half}, cards) &&
               fetchApplicable({half, hrefs.end()}, cards);
    }
    for (FetchedCard& card : batch) {
        if (card.missing || card.unreadable || !card.etag.isEmpty()) {
            continue;
        }
        FetchedCard alone;
        const Failure failure = client_->fetchCard(card.href, alone);
        if (failure.kind == FailureKind::notFound) {
            card.missing = true;
        } else if (failure) {
            return serverFailed(failure);
        } else {
            card.etag = alone.etag;
            card.vcard = alone.vcard;
        }
    }
    cards.insert(cards.end(), std::make_move_iterator(batch.begin()),
                 std::make_move_iterator(batch.end()));
    return true;
}

bool SyncRun::applyServerCard(const FetchedCard& fetched) {
    ServerCard card;
    if (fetched.unreadable) {
        card.problem = unreadableCardText;
    } else {
        card = readServerCard(fetched.vcard.toStdString());
    }
    if (!card.problem.empty()) {
        report_.notes.push_back("服务器上的名片 " + text(fetched.href) + " 无法读取，没有同步：" +
                                card.problem);
        return true;
    }
    if (fetched.etag.isEmpty()) {
        report_.notes.push_back(leftAloneText("服务器上的名片 " + text(fetched.href)));
        leftForLater_ = true;
        return true;
    }
    std::optional<SyncLink> link;
    if (!state_.findByHref(text(fetched.href), link)) {
        return fileFailed();
    }
    if (!link) {
        return linkFirstTime(fetched, card);
    }
    SyncRecord record;
    if (!readRecord(link->record, record)) {
        return false;
    }
    return mergeServerCard(record, *link, fetched, card);
}

// A card the file has never linked: the record with its UID, else a record never synced with the
// same seven fields or the one namesake that shares a value with it, else a new record.
bool SyncRun::linkFirstTime(const FetchedCard& fetched, const ServerCard& card) {
    FirstLink found;
    if (!findFirstLink(fetched, card, found)) {
        return false;
    }
    SyncRecord record;
    if (found.match != FirstMatch::none && !readRecord(found.record, record) &&
        !report_.fileFailure.empty()) {
        return false;
    }
    // Every record has its link by now, but for one added on the card since.
    if (found.match != FirstMatch::none && record.link) {
        const std::optional<SyncLink>& holder = found.holder;
        SyncLink link = *record.link;
        if (!card.uid.empty() && (!holder || holder->record == link.record)) {
            link.uid = card.uid;
        }
        link.href = text(fetched.href);
        link.etag.clear();
        link.base.clear();
        const bool namesake = found.match == FirstMatch::namesake;
        if (namesake) {
            link.baseFields = {};
        }
        taken_.insert(record.record);
        ++report_.linked;
        return mergeServerCard(record, link, fetched, card, namesake);
    }
    SyncLink added;
    added.uid = card.uid;
    if (added.uid.empty() || found.holder) {
        added.uid = newUid();
    }
    added.href = text(fetched.href);
    added.etag = fetched.etag.toStdString();
    added.base = fetched.vcard.toStdString();
    added.baseFields = card.fields;
    if (!state_.addRecord(card.fields, card.stored, added)) {
        if (engine_.lastError().kind == contacts::ErrorKind::refused) {
            report_.notes.push_back("服务器上的名片 " + quoted(card.fields[0]) +
                                    " 不能加入联系人文件：" + engine_.lastErrorText());
            return true;
        }
        return fileFailed();
    }
    ++report_.downloaded;
    return true;
}

bool SyncRun::applyRemoved(const QString& href) {
    std::optional<SyncLink> link;
    if (!state_.findByHref(text(href), link)) {
        return fileFailed();
    }
    if (!link || link->etag.empty()) {
        return true;
    }
    SyncRecord record;
    if (!readRecord(link->record, record)) {
        return false;
    }
    if (record.fields == link->baseFields && link->conflict.empty()) {
        if (!state_.removeRecord(link->record)) {
            return fileFailed();
        }
        ++report_.deleted;
        return true;
    }
    // Deleted there, changed here: kept with the change, and made again on the server.
    report_.notes.push_back(quoted(record.fields[0]) +
                            " 在服务器上已经删除，但本地改过，已保留，并重新上传。");
    return makeNew(*link);
}

bool SyncRun::settleMissing(std::vector<QString>& removed) {
    if (removed.empty()) {
        return true;
    }
    const QSet<QString> removedHrefs(removed.begin(), removed.end());
    std::vector<QString> gone;
    std::int64_t linked = 0;
    if (!onFile([&] {
            return state_.forEachLink(0, [&](const SyncLink& link) {
                if (link.etag.empty()) {
                    return true;  // never confirmed on the server: nothing of it is deleted
                }
                ++linked;
                const QString href = QString::fromStdString(link.href);
                if (removedHrefs.contains(href)) {
                    gone.push_back(href);
                }
                return true;
            }) || fileFailed();
        })) {
        return false;
    }
    if (!massDeletion(static_cast<std::int64_t>(gone.size()), linked)) {
        return true;
    }
    if (request_.missing == Missing::uploadAgain) {
        removed.clear();
        if (!makeAgain(gone)) {
            return false;
        }
        report_.notes.push_back("服务器上不见了的 " + std::to_string(gone.size()) +
                                " 位联系人已重新上传。");
        return true;
    }
    // Before a question or a deletion of many, the file as it was; a question asked again
    // keeps the copy made when it was first asked, with the same cards still in the file.
    const bool asked = request_.missing == Missing::ask && !request_.earlierCopy.empty() &&
                       isFile(request_.earlierCopy);
    std::string copy = asked ? request_.earlierCopy : std::string();
    if (!asked &&
        !onFile([&] { return engine_.backupFile("server-deletion", copy) || fileFailed(); })) {
        return false;
    }
    if (request_.missing == Missing::ask) {
        removed.clear();
        report_.missing = static_cast<int>(gone.size());
        report_.missingCopy = copy;
    }
    return true;
}

bool SyncRun::noneConfirmed(bool& none) {
    none = true;
    return state_.forEachLink(0, [&](const SyncLink& link) { return none = link.etag.empty(); }) ||
           fileFailed();
}

bool SyncRun::dropTokenOfEmptyBook() {
    if (!emptyAtToken_ || report_.uploaded == 0) {
        return true;
    }
    return inTransaction([&] { return state_.setSyncToken({}) || fileFailed(); });
}

}  // namespace cardsync::run
