// The program's changes sent: deletions first, each conditional, then every changed record over
// its link's base.
#include "sync/sync_run_state.h"

#include <utility>

#include "sync/server_values.h"

namespace cardsync::run {

namespace {

// Records read ahead before their uploads, which change the file the read runs over.
constexpr std::size_t uploadPage = 50;
// A card that keeps changing on the server while it is uploaded is left for the next sync.
constexpr int putAttempts = 3;

// The UID an upload gives the card: the one the server's card carries once it is on the server,
// which may not be the link's (the server can have one UID at two hrefs); else the link's.
std::string uploadUid(const SyncLink& link) {
    const std::string serverUid =
        link.etag.empty() || link.base.empty() ? std::string() : readServerCard(link.base).uid;
    return serverUid.empty() ? link.uid : serverUid;
}

}  // namespace

bool SyncRun::pushDeletions() {
    std::string after;
    for (;;) {
        std::vector<contacts::SyncTombstone> page;
        if (!onFile([&] {
                return state_.forEachTombstone(after,
                                               [&](const contacts::SyncTombstone& tombstone) {
                                                   page.push_back(tombstone);
                                                   return page.size() < uploadPage;
                                               }) ||
                       fileFailed();
            })) {
            return false;
        }
        if (page.empty()) {
            return true;
        }
        after = page.back().uid;
        for (const contacts::SyncTombstone& tombstone : page) {
            if (!pushDeletion(tombstone)) {
                return false;
            }
        }
    }
}

bool SyncRun::forgetTombstone(const contacts::SyncTombstone& tombstone) {
    return inTransaction([&] { return state_.dropTombstone(tombstone.uid) || fileFailed(); });
}

bool SyncRun::pushDeletion(const contacts::SyncTombstone& tombstone) {
    if (stopped()) {
        return false;
    }
    if (!inBook(tombstone.href, tombstone.uid)) {
        return forgetTombstone(tombstone);
    }
    const QString href = QString::fromStdString(tombstone.href);
    QByteArray etag = QByteArray::fromStdString(tombstone.etag);
    if (!isEntityTag(etag)) {
        // Kept by an older version of the program: the server is asked again.
        etag.clear();
    }
    if (etag.isEmpty()) {
        // An upload never confirmed: delete only the card it made, if it made one.
        FetchedCard card;
        const Failure failure = client_->fetchCard(href, card);
        if (failure.kind == FailureKind::cardTooLarge) {
            return leftAlone(href, failure);
        }
        if (failure.kind == FailureKind::notFound ||
            (!failure && readServerCard(card.vcard.toStdString()).uid != tombstone.uid)) {
            return forgetTombstone(tombstone);
        }
        if (failure) {
            return serverFailed(failure);
        }
        if (card.etag.isEmpty()) {
            report_.notes.push_back(leftAloneText("已删除的名片 " + tombstone.href));
            return true;
        }
        etag = card.etag;
    }
    const Failure failure = client_->deleteCard(href, etag);
    if (!failure || failure.kind == FailureKind::notFound) {
        report_.deleted += failure ? 0 : 1;
        return forgetTombstone(tombstone);
    }
    if (failure.kind != FailureKind::precondition) {
        return serverFailed(failure);
    }
    // Changed on the server since: the card comes back, with the change.
    FetchedCard card;
    if (const Failure fetch = client_->fetchCard(href, card)) {
        return fetch.kind == FailureKind::notFound       ? forgetTombstone(tombstone)
               : fetch.kind == FailureKind::cardTooLarge ? leftAlone(href, fetch)
                                                         : serverFailed(fetch);
    }
    if (card.etag.isEmpty()) {
        report_.notes.push_back(leftAloneText("已删除的名片 " + tombstone.href));
        return true;
    }
    const ServerCard read = readServerCard(card.vcard.toStdString());
    return inTransaction([&] {
        if (!state_.dropTombstone(tombstone.uid)) {
            return fileFailed();
        }
        if (!read.problem.empty()) {
            return true;
        }
        SyncLink link;
        link.uid = tombstone.uid;
        link.href = tombstone.href;
        link.etag = card.etag.toStdString();
        link.base = card.vcard.toStdString();
        link.baseFields = read.fields;
        if (!state_.addRecord(read.fields, read.stored, link)) {
            return fileFailed();
        }
        ++report_.downloaded;
        report_.notes.push_back(quoted(read.fields[0]) +
                                " 在本地已经删除，但服务器上改过，已恢复。");
        return true;
    });
}

bool SyncRun::pushChanges() {
    std::int64_t after = 0;
    for (;;) {
        std::vector<std::int64_t> page;
        if (!onFile([&] {
                return state_.forEachLocalChange(after, [&](const SyncRecord& record) {
                    page.push_back(record.record);
                    return page.size() < uploadPage;
                }) || fileFailed();
            })) {
            return false;
        }
        if (page.empty()) {
            return true;
        }
        after = page.back();
        for (const std::int64_t id : page) {
            SyncRecord record;
            bool found = false;
            if (!onFile([&] {
                    return (found = readRecord(id, record)) || report_.fileFailure.empty();
                })) {
                return false;
            }
            if (!found || !record.link) {
                continue;
            }
            if (!pushChange(std::move(record))) {
                return false;
            }
        }
    }
}

bool SyncRun::pushChange(SyncRecord record) {
    if (stopped()) {
        return false;
    }
    if (!record.link->conflict.empty()) {
        if (request_.prefer == Prefer::none) {
            ++report_.conflicts;
            return true;
        }
        bool settled = false;
        if (!settleWaitingConflict(record, settled)) {
            return false;
        }
        if (!settled || (record.fields == record.link->baseFields && !record.cardChanged())) {
            return true;
        }
    }
    return upload(record);
}

bool SyncRun::upload(SyncRecord& record) {
    if (!inBook(record.link->href, record.fields[0])) {
        return true;
    }
    if (!confirmWhenDue()) {
        return false;
    }
    for (int attempt = 0; attempt < putAttempts; ++attempt) {
        SyncLink& link = *record.link;
        // A card changed here beyond its fields (an import completed it) goes up whole, from
        // the card the file keeps, which began as the server's; else over the server's own.
        const std::string_view over = record.cardChanged() ? std::string_view() : link.base;
        const std::string body =
            uploadBody(record.fields, over, record.card, uploadUid(link), uploadVersion(link.base));
        const QString href = QString::fromStdString(link.href);
        QByteArray newEtag;
        const Failure failure = client_->putCard(href, QByteArray::fromStdString(body),
                                                 QByteArray::fromStdString(link.etag), newEtag);
        if (!failure) {
            return confirmUpload(record, body, newEtag);
        }
        if (failure.kind == FailureKind::refused) {
            return leaveCard("服务器拒绝了 " + quoted(record.fields[0]) + "：" + text(failure.text),
                             failure);
        }
        if (failure.kind == FailureKind::elsewhere) {
            return leaveCard(
                quoted(record.fields[0]) + " 没有上传，留到下次同步：" + text(failure.text),
                failure);
        }
        if (failure.kind == FailureKind::notFound && !link.etag.empty()) {
            // Deleted on the server meanwhile: made again, with the change.
            link.etag.clear();
            continue;
        }
        if (failure.kind != FailureKind::precondition) {
            return serverFailed(failure);
        }
        // Another version on the server: merged with it before anything is sent again.
        FetchedCard fetched;
        if (const Failure fetch = client_->fetchCard(href, fetched)) {
            if (fetch.kind == FailureKind::cardTooLarge) {
                return leftAlone(href, fetch);
            }
            if (fetch.kind != FailureKind::notFound) {
                return serverFailed(fetch);
            }
            link.etag.clear();
            continue;
        }
        if (fetched.etag.isEmpty()) {
            report_.notes.push_back(leftAloneText(quoted(record.fields[0])));
            return true;
        }
        const ServerCard card = readServerCard(fetched.vcard.toStdString());
        if (link.etag.empty() && card.uid != link.uid) {
            // The href holds someone else's card: this one goes to an href of its own.
            link.uid = newUid();
            link.href = plannedHref(collectionPath(), link.uid);
            if (!inTransaction([&] { return state_.writeLink(link) || fileFailed(); })) {
                return false;
            }
            continue;
        }
        fetched.href = href;
        const SyncLink sentOver = link;
        if (!inTransaction([&] {
                // The record as it is now, over the link this upload was made with.
                SyncRecord now;
                if (!readRecord(record.record, now)) {
                    return false;
                }
                now.link = sentOver;
                return mergeServerCard(now, sentOver, fetched, card);
            })) {
            return false;
        }
        bool found = false;
        if (!onFile([&] {
                return (found = readRecord(record.record, record)) || report_.fileFailure.empty();
            })) {
            return false;
        }
        if (!found) {
            return true;
        }
        if (!record.link->conflict.empty()) {
            ++report_.conflicts;
            return true;
        }
        if (record.fields == record.link->baseFields) {
            return true;
        }
    }
    return true;
}

bool SyncRun::confirmUpload(SyncRecord& record, const std::string& body, const QByteArray& etag) {
    SyncLink link = *record.link;
    std::string base = body;
    link.etag = etag.toStdString();
    if (etag.isEmpty()) {
        // No ETag in the answer: the server may have changed the card as it stored it.
        FetchedCard fetched;
        if (const Failure failure =
                client_->fetchCard(QString::fromStdString(link.href), fetched)) {
            // The card is there all the same: kept linked with no ETag over what was sent, so
            // that the next sync compares the server's card instead of sending it again.
            report_.notes.push_back(quoted(record.fields[0]) +
                                    " 已上传，但没能向服务器问到它的 ETag，下次同步时再核对：" +
                                    text(failure.text));
        } else {
            link.etag = fetched.etag.toStdString();
            base = fetched.vcard.toStdString();
            if (link.etag.empty()) {
                report_.notes.push_back(leftAloneText(quoted(record.fields[0])));
            }
        }
    }
    const ServerCard card = readServerCard(base);
    link.base = base;
    // The fields sent, so that a value the reader would read back trimmed is not sent again.
    link.baseFields = record.fields;
    link.conflict.clear();
    link.conflictEtag.clear();
    ++report_.uploaded;
    Unconfirmed done;
    done.record = record.record;
    done.link = std::move(link);
    if (card.problem.empty()) {
        done.card = card.stored;
    }
    return confirmLater(std::move(done));
}

}  // namespace cardsync::run
