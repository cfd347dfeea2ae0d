#include "sync/sync_run.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QSet>
#include <optional>

#include "sync/dav_xml.h"
#include "sync/field_merge.h"
#include "sync/server_card.h"
#include "sync/server_values.h"
#include "sync/sync_conflicts.h"

namespace cardsync {

namespace {

using contacts::SyncFields;
using contacts::SyncLink;
using contacts::SyncRecord;

// Cards fetched in one addressbook-multiget, and applied in one transaction.
constexpr std::size_t fetchBatch = 100;
// Records read ahead before their uploads, which change the file the read runs over.
constexpr std::size_t uploadPage = 50;
// A card that keeps changing on the server while it is uploaded is left for the next sync.
constexpr int putAttempts = 3;

std::string quoted(const std::string& name) {
    return "“" + (name.empty() ? std::string("（无名）") : name) + "”";
}

std::string text(const QString& s) {
    return s.toStdString();
}

// The UID an upload gives the card: the one the server's card carries once it is on the server,
// which may not be the link's (the server can have one UID at two hrefs); else the link's.
std::string uploadUid(const SyncLink& link) {
    const std::string serverUid =
        link.etag.empty() || link.base.empty() ? std::string() : readServerCard(link.base).uid;
    return serverUid.empty() ? link.uid : serverUid;
}

std::string leftAloneText(const std::string& what) {
    return what + " 在服务器上没有格式正确的 ETag，这次没有同步它。";
}

bool isFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The command's gate: the file is this thread's.
class DirectGate : public FileGate {
  public:
    bool run(const std::function<bool()>& work, bool) override { return work(); }
    bool closed() const override { return false; }
};

class SyncRun {
  public:
    SyncRun(contacts::RecordEngine& engine, const SyncRequest& request, FileGate& gate)
        : engine_(engine), state_(engine), request_(request), gate_(gate) {}

    SyncReport run();

  private:
    bool assignLinks();
    bool pull();
    bool listChanges(Changes& changes, bool& whole);
    bool applyFetched(const std::vector<QString>& hrefs);
    bool applyFetchedApart(const std::vector<QString>& hrefs, const Failure& failure);
    // A card over the one-card bound: noted, and the sync goes on without it.
    bool leftAlone(const QString& href, const Failure& failure);
    bool applyServerCard(const FetchedCard& fetched);
    bool linkFirstTime(const FetchedCard& fetched, const ServerCard& card);
    bool mergeServerCard(const SyncRecord& record, SyncLink link, const FetchedCard& fetched,
                         const ServerCard& card);
    bool applyRemoved(const QString& href);
    // Holds back (or turns into uploads) the removals of a mass deletion; see massDeletion.
    bool settleMissing(std::vector<QString>& removed);
    // The links at these hrefs made new again, so that their cards are sent as new ones.
    bool makeAgain(const std::vector<QString>& hrefs);
    // No ETag and no base: the next upload is an If-None-Match: * of the whole card, moved to a
    // fresh href and UID should another card hold this href.
    bool makeNew(SyncLink& link);
    // No link confirmed on the server: the address book held none of the file's cards.
    bool noneConfirmed(bool& none);
    // A token taken from an empty address book is the token of one deleted and made again empty
    // too, on a server that derives it from the content: once cards went up over it, the next
    // sync lists the whole book instead, and so sees them gone should that happen.
    bool dropTokenOfEmptyBook();
    bool pushDeletions();
    bool pushDeletion(const contacts::SyncTombstone& tombstone);
    // The server has no card of ours at the tombstone's href any more.
    bool forgetTombstone(const contacts::SyncTombstone& tombstone);
    bool pushChanges();
    bool pushChange(SyncRecord record);
    // settled false: the record has no conflict any more, or is gone.
    bool settleWaitingConflict(SyncRecord& record, bool& settled);
    // Sends the record's fields over its link's base; on false the sync stops unless the card
    // alone was refused.
    bool upload(SyncRecord& record);
    bool confirmUpload(SyncRecord& record, const std::string& body, const QByteArray& etag);
    // The card stays changed, for the next sync to send, and the note says why; the other
    // cards go on.
    bool leaveCard(const std::string& note, const Failure& why);

    // True, and the sync stops, once the person cancelled it.
    bool stopped();
    // Reads of the file, through the gate. What runs inside inTransaction is on the file's
    // thread already and calls state_ directly.
    bool onFile(const std::function<bool()>& work);
    bool inTransaction(const std::function<bool()>& changes);
    bool fileFailed();
    bool serverFailed(const Failure& failure);
    bool readRecord(std::int64_t id, SyncRecord& record);
    std::string collectionPath() const { return text(book_.path()); }
    // Whether href names a card directly in the address book; told when not.
    bool inBook(const std::string& href, const std::string& name);

    contacts::RecordEngine& engine_;
    contacts::RecordSync state_;
    const SyncRequest& request_;
    FileGate& gate_;
    contacts::SyncAccount account_;
    QUrl book_;
    std::unique_ptr<CardDavClient> client_;
    SyncReport report_;
    bool leftForLater_ = false;  // a server card without a valid ETag was not taken
    bool emptyAtToken_ = false;  // the token pull kept was taken with no card of ours there
};

SyncReport SyncRun::run() {
    if (!onFile([&] { return state_.readAccount(account_) || fileFailed(); })) {
        return report_;
    }
    if (account_.url.empty()) {
        report_.fileFailure =
            "还没有设置同步。请先运行 lingkabu-contacts sync --setup 地址 --user 用户名。";
        return report_;
    }
    book_ = QUrl(QString::fromStdString(account_.url));
    ServerSettings settings;
    settings.url = book_;
    settings.user = QString::fromStdString(account_.user);
    settings.password = request_.password;
    settings.pinnedCertificate = QString::fromStdString(account_.certificate);
    settings.cancelled = request_.cancelled;
    if (request_.timeoutMs > 0) {
        settings.timeoutMs = request_.timeoutMs;
    }
    client_ = std::make_unique<CardDavClient>(settings);
    // Deletions first, each conditional: a card changed on the server since comes back with its
    // change before the server's changes are read. Then those changes, so that every upload is
    // made over the card as it now is.
    if (assignLinks() && pushDeletions() && pull()) {
        pushChanges();
        dropTokenOfEmptyBook();
    }
    for (const QString& note : client_->takeNotes()) {
        report_.notes.push_back(text(note));
    }
    report_.requests = client_->requestCount();
    return report_;
}

bool SyncRun::stopped() {
    if (!report_.cancelled && request_.cancelled && request_.cancelled()) {
        report_.cancelled = true;
    }
    return report_.cancelled;
}

bool SyncRun::fileFailed() {
    report_.fileFailure = engine_.lastErrorText();
    return false;
}

bool SyncRun::serverFailed(const Failure& failure) {
    report_.failure = failure;
    return false;
}

bool SyncRun::onFile(const std::function<bool()>& work) {
    if (gate_.run(work, false)) {
        return true;
    }
    report_.cancelled = report_.cancelled || gate_.closed();
    return false;
}

bool SyncRun::inTransaction(const std::function<bool()>& changes) {
    const bool done = gate_.run(
        [&] {
            if (!state_.begin()) {
                return fileFailed();
            }
            if (!changes()) {
                state_.rollback();
                return false;
            }
            return state_.commit() || fileFailed();
        },
        true);
    report_.cancelled = report_.cancelled || (!done && gate_.closed());
    return done;
}

bool SyncRun::inBook(const std::string& href, const std::string& name) {
    if (!memberPath(book_, resolveHref(book_, QString::fromStdString(href))).isEmpty()) {
        return true;
    }
    report_.notes.push_back(quoted(name) + " 的地址 " + href +
                            " 不在这个通讯录里，没有发给服务器。");
    return false;
}

bool SyncRun::readRecord(std::int64_t id, SyncRecord& record) {
    bool found = false;
    if (!state_.readRecord(id, record, found)) {
        return fileFailed();
    }
    return found;
}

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
    if (!onFile([&] {
            for (const CardVersion& version : changes.changed) {
                std::optional<SyncLink> link;
                if (!state_.findByHref(text(version.href), link)) {
                    return fileFailed();
                }
                const std::string etag = version.etag.toStdString();
                if (!link || (link->etag != etag && link->conflictEtag != etag)) {
                    wanted.push_back(version.href);
                }
            }
            return true;
        })) {
        return false;
    }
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

// The changes since the stored token; whole when they are the whole collection instead (no
// token yet, a token the server no longer knows, or a server without sync-collection).
bool SyncRun::listChanges(Changes& changes, bool& whole) {
    bool tokenInvalid = false;
    Failure failure = client_->changesSince(book_, QByteArray::fromStdString(account_.syncToken),
                                            changes, tokenInvalid);
    // A token the server no longer knows: everything again, from no token.
    whole = account_.syncToken.empty() || (!failure && tokenInvalid);
    if (!failure && tokenInvalid) {
        changes = {};
        failure = client_->changesSince(book_, QByteArray(), changes, tokenInvalid);
    }
    if (!failure && !tokenInvalid) {
        return true;
    }
    // A server that offers no sync-collection: compare every ETag.
    const bool unsupported = tokenInvalid || failure.kind == FailureKind::refused ||
                             failure.kind == FailureKind::notFound;
    if (!unsupported) {
        return serverFailed(failure);
    }
    changes = {};
    whole = true;
    failure = client_->listCards(
        book_, [&](const CardVersion& version) { changes.changed.push_back(version); });
    return !failure || serverFailed(failure);
}

bool SyncRun::applyFetched(const std::vector<QString>& hrefs) {
    if (stopped()) {
        return false;
    }
    std::vector<FetchedCard> cards;
    if (const Failure failure = client_->fetchCards(book_, hrefs, cards)) {
        return failure.kind == FailureKind::cardTooLarge ? applyFetchedApart(hrefs, failure)
                                                         : serverFailed(failure);
    }
    // A card given without an ETag is asked for alone, for the ETag its GET gives.
    for (FetchedCard& card : cards) {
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
    return inTransaction([&] {
        for (const FetchedCard& card : cards) {
            if (!(card.missing ? applyRemoved(card.href) : applyServerCard(card))) {
                return false;
            }
        }
        return true;
    });
}

// Cards too large to be held together go in halves; one too large alone is left with a note.
bool SyncRun::applyFetchedApart(const std::vector<QString>& hrefs, const Failure& failure) {
    if (hrefs.size() == 1) {
        return leftAlone(hrefs.front(), failure);
    }
    const auto half = hrefs.begin() + static_cast<std::ptrdiff_t>(hrefs.size() / 2);
    return applyFetched({hrefs.begin(), half}) && applyFetched({half, hrefs.end()});
}

bool SyncRun::leftAlone(const QString& href, const Failure& failure) {
    report_.notes.push_back("服务器上的名片 " + text(href) + " 没有同步：" + text(failure.text));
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
// same seven fields, else a new record.
bool SyncRun::linkFirstTime(const FetchedCard& fetched, const ServerCard& card) {
    // The link that holds the card's UID already; one that was synced belongs to another href,
    // and then the server has two cards of one UID.
    std::optional<SyncLink> holder;
    if (!card.uid.empty() && !state_.findByUid(card.uid, holder)) {
        return fileFailed();
    }
    std::optional<SyncLink> link = holder && holder->base.empty() ? holder : std::nullopt;
    if (!link && !state_.findUnsyncedWithFields(card.fields, link)) {
        return fileFailed();
    }
    if (link) {
        SyncRecord record;
        if (!readRecord(link->record, record)) {
            return false;
        }
        if (!card.uid.empty() && (!holder || holder->record == link->record)) {
            link->uid = card.uid;
        }
        link->href = text(fetched.href);
        link->etag.clear();
        link->base.clear();
        return mergeServerCard(record, *link, fetched, card);
    }
    SyncLink added;
    added.uid = card.uid;
    if (added.uid.empty() || holder) {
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

bool SyncRun::mergeServerCard(const SyncRecord& record, SyncLink link, const FetchedCard& fetched,
                              const ServerCard& card) {
    // Never synced (an upload whose answer was lost, or a first match): the server's card is
    // the base, and what the record holds beyond it is sent.
    const SyncFields& base = link.base.empty() ? card.fields : link.baseFields;
    const FieldMerge merge = mergeFields(base, record.fields, card.fields, request_.prefer);
    const bool serverChanged = card.fields != base || link.base != fetched.vcard.toStdString();
    if (merge.conflicts > 0) {
        // Both values kept: the record its own, the server its card, until the person settles.
        link.conflict = fetched.vcard.toStdString();
        link.conflictEtag = fetched.etag.toStdString();
        report_.notes.push_back(quoted(record.fields[0]) + " 在本地和服务器上都改了同一项，" +
                                "两边的值都已保留，等你决定。");
        return state_.updateRecord(record.record, merge.fields, record.card, link) || fileFailed();
    }
    link.etag = fetched.etag.toStdString();
    link.base = fetched.vcard.toStdString();
    link.baseFields = card.fields;
    link.conflict.clear();
    link.conflictEtag.clear();
    if (!state_.updateRecord(record.record, merge.fields, card.stored, link)) {
        return fileFailed();
    }
    report_.downloaded += serverChanged && record.link && !record.link->base.empty() ? 1 : 0;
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

bool SyncRun::makeNew(SyncLink& link) {
    link.etag.clear();
    link.base.clear();
    link.conflict.clear();
    link.conflictEtag.clear();
    return state_.writeLink(link) || fileFailed();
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
        if (!settled || record.fields == record.link->baseFields) {
            return true;
        }
    }
    return upload(record);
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
        return settleInBatch(state_, record, takeServer) || fileFailed();
    });
}

bool SyncRun::upload(SyncRecord& record) {
    if (!inBook(record.link->href, record.fields[0])) {
        return true;
    }
    for (int attempt = 0; attempt < putAttempts; ++attempt) {
        SyncLink& link = *record.link;
        const std::string body = uploadBody(record.fields, link.base, record.card, uploadUid(link));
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

bool SyncRun::leaveCard(const std::string& note, const Failure& why) {
    report_.notes.push_back(note);
    if (!report_.failure) {
        report_.failure = why;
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
            return serverFailed(failure);
        }
        link.etag = fetched.etag.toStdString();
        base = fetched.vcard.toStdString();
        if (link.etag.empty()) {
            report_.notes.push_back(leftAloneText(quoted(record.fields[0])));
        }
    }
    const ServerCard card = readServerCard(base);
    link.base = base;
    // The fields sent, so that a value the reader would read back trimmed is not sent again.
    link.baseFields = record.fields;
    link.conflict.clear();
    link.conflictEtag.clear();
    ++report_.uploaded;
    return inTransaction([&] {
        // The fields as they are now: an edit made while the upload was under way stays, and
        // the next sync sends it, since it differs from the base.
        SyncRecord now;
        if (!readRecord(record.record, now)) {
            return report_.fileFailure.empty();
        }
        return state_.updateRecord(record.record, now.fields,
                                   card.problem.empty() ? card.stored : now.card, link) ||
               fileFailed();
    });
}

}  // namespace

bool massDeletion(std::int64_t gone, std::int64_t linked) {
    return gone > 0 && (gone == linked || (gone * 10 > linked && gone > 10));
}

std::string missingText(int missing) {
    return "服务器上有 " + std::to_string(missing) + " 位联系人不见了。";
}

std::string countsText(const SyncReport& report) {
    return "上传 " + std::to_string(report.uploaded) + "，下载 " +
           std::to_string(report.downloaded) + "，删除 " + std::to_string(report.deleted) +
           "，冲突 " + std::to_string(report.conflicts);
}

bool ranToEnd(const SyncReport& report) {
    return !report.failure && report.fileFailure.empty() && !report.cancelled;
}

void keepOutcome(contacts::RecordEngine& engine, const SyncReport& report) {
    contacts::RecordSync state(engine);
    contacts::SyncAccount account;
    // Read again after the sync's own changes, for its new token.
    if (!engine.isOpen() || !state.readAccount(account) || account.url.empty()) {
        return;
    }
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    if (ranToEnd(report) && report.missing == 0) {
        account.lastSync = now;
    }
    account.lastOutcome = now + " " + countsText(report);
    if (!ranToEnd(report)) {
        account.lastOutcome += "；" + (report.cancelled              ? std::string("已停止")
                                       : !report.fileFailure.empty() ? report.fileFailure
                                                                     : text(report.failure.text));
    }
    if (report.missing > 0) {
        account.lastOutcome += "；" + missingText(report.missing);
    }
    state.writeAccount(account);
}

SyncReport runSync(contacts::RecordEngine& engine, const SyncRequest& request, FileGate* gate) {
    DirectGate direct;
    return SyncRun(engine, request, gate != nullptr ? *gate : direct).run();
}

}  // namespace cardsync
