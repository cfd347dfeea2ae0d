/*
 * Speaks CardDAV to one server over one HTTP session: finds address books, lists cards or their
 * changes, and fetches, uploads and deletes cards. Multistatus answers are spooled to a temporary
 * file, bounded while they arrive, and parsed only once the status is known to be 207. Hrefs are
 * resolved against the URL that answered, and those that name no card in the book are counted and
 * noted. Failures come back as values; notes gather beside them until they are taken. Uploads and
 * deletions carry a condition on the card's version, so the ETags read earlier decide what may be
 * written.
 */
#include "sync/carddav_client.h"

#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "sync/answer_limits.h"
#include "sync/dav_xml.h"
#include "sync/http_exchange.h"
#include "sync/http_failure_texts.h"
#include "sync/server_values.h"
#include "sync/xml_bounds.h"

namespace cardsync {

namespace {

// A server that keeps truncating is followed this many times at most.
constexpr int maxSyncRounds = 1000;

const QByteArray xmlContentType = "application/xml; charset=utf-8";

HttpRequest davRequest(const QByteArray& method, const QUrl& url, const QByteArray& depth,
                       const QByteArray& body) {
    // The null sink leaves the answer in memory; sendSpooled puts its file there before sending.
    HttpRequest request{method, url, body, {}, nullptr};
    request.headers = {{"Depth", depth}, {"Content-Type", xmlContentType}};
    return request;
}

// Failures after which discovery has nothing to try on another URL. A link elsewhere is told,
// not passed over: the person sets up with that address, if they trust it.
bool endsDiscovery(const Failure& failure) {
    // The other kinds let discovery go on: a start URL that answers with an error may still have a
    // well-known URL that names a principal.
    return failure.kind == FailureKind::credentials || failure.kind == FailureKind::certificate ||
           failure.kind == FailureKind::insecure || failure.kind == FailureKind::network ||
           failure.kind == FailureKind::tooLarge || failure.kind == FailureKind::elsewhere;
}

QUrl withPath(const QUrl& base, const QString& path) {
    QUrl url = base.resolved(QUrl::fromEncoded(path.toUtf8(), QUrl::TolerantMode));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl wellKnownUrl(const QUrl& start) {
    QUrl url = start;
    url.setPath(QStringLiteral("/.well-known/carddav"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// Without the closing slash, resolving a relative href would replace the last segment: "x.vcf"
// against /books/a gives /books/x.vcf, against /books/a/ it gives /books/a/x.vcf. The path is
// taken fully encoded so that an escape such as %2F does not turn into a separator.
QUrl asCollection(QUrl url) {
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) {
        url.setPath(path + QLatin1Char('/'), QUrl::TolerantMode);
    }
    return url;
}

// Answered with its properties, as a listing's members are.
bool answered(const DavResponse& response) {
    return response.status == 0 || (response.status >= 200 && response.status < 300);
}

// The response for the URL asked about at Depth 0: the one whose href is its path, else the only
// one there is.
const DavResponse* selfResponse(const std::vector<DavResponse>& responses, const QUrl& url) {
    // Relies on each response having at least one href. The pointer returned points into the
    // vector and holds only while that is unchanged. With several responses and no match the
    // answer is null, since none of them can be told to be the one asked about.
    for (const DavResponse& response : responses) {
        if (samePath(response.hrefs.front(), canonicalPath(url))) {
            return &response;
        }
    }
    return responses.size() == 1 ? &responses.front() : nullptr;
}

void addOnce(std::vector<QUrl>& urls, const QUrl& url) {
    // An empty QUrl is invalid, so callers may pass a response's principal without asking whether
    // it named one.
    if (!url.isValid()) {
        return;
    }
    for (const QUrl& known : urls) {
        // The path alone would not do: principals and homes may lie on different hosts with equal
        // paths.
        if (known.host() == url.host() && known.port() == url.port() &&
            samePath(canonicalPath(known), canonicalPath(url))) {
            return;
        }
    }
    urls.push_back(url);
}

}  // namespace

struct CardDavClient::Impl {
    explicit Impl(const ServerSettings& s) : settings(s), http(s) {}

    // Cards are known by path alone; GET, PUT and DELETE get their full URL here, from the URL in
    // the settings and not from the book's.
    QUrl hrefUrl(const QString& href) const { return resolveHref(settings.url, href); }

    // A DAV request whose answer goes to spool, within the bounds of an XML answer as it
    // arrives; the spool is read from its start after.
    Failure sendSpooled(HttpRequest request, QTemporaryFile& spool, HttpResponse& response) {
        if (!spool.isOpen() && !spool.open()) {
            return Failure{FailureKind::network, 0,
                           QStringLiteral("无法保存服务器的回答：%1").arg(spool.errorString())};
        }
        XmlBounds bounds;
        request.sink = &spool;
        BodyWatch watch;
        // The inspector runs on each piece as it arrives, so an answer past its bounds is stopped
        // before it is complete. An empty Failure lets the transfer go on. It holds bounds by
        // reference, which must therefore outlive the send.
        watch.inspect = [&bounds](QByteArrayView piece, qint64 offset) {
            // Offset 0 begins a body. What was counted for an earlier body of the same request
            // must not weigh on this one.
            if (offset == 0) {
                bounds = XmlBounds();
            }
            if (bounds.feed(piece)) {
                return Failure{};
            }
            return tooLargeFailure(bounds.breachText(), bounds.breach() == XmlBounds::Breach::card
                                                            ? FailureKind::cardTooLarge
                                                            : FailureKind::tooLarge);
        };
        const Failure failure = http.send(request, response, watch);
        // Writing left the position at the end; callers, also those that look into an error body,
        // start reading at once.
        spool.seek(0);
        return failure;
    }

    // The same text is kept once, so that a server repeating one mistake does not fill the list.
    // After takeNotes has emptied it, the text may be noted again.
    void note(const QString& text) {
        if (std::find(notes.begin(), notes.end(), text) == notes.end()) {
            notes.push_back(text);
        }
    }

    // The card's path when the response's k-th href names a card directly in book; else
    // empty, told.
    QString cardPath(const QUrl& book, const DavResponse& response, std::size_t k) {
        // hrefs and hrefUrls run in parallel, so k counts in both. A collection inside the book is
        // no card and is refused before its path is looked at. The count of ignored hrefs rises at
        // each call that refuses, even where the note is already there.
        const QString path =
            response.collection ? QString() : memberPath(book, response.hrefUrls[k]);
        if (path.isEmpty()) {
            ++ignored;
            note(QStringLiteral("服务器列出的“%1”不是这个通讯录里的名片，已略过。")
                     .arg(response.hrefUrls[k].toString()));
        }
        return path;
    }

    // The ETag when it is an entity-tag; else none, told.
    QByteArray checkedEtag(const QString& href, const QByteArray& etag) {
        // An absent ETag is ordinary and passes without a note; only one that is present and
        // malformed is told.
        if (etag.isEmpty() || isEntityTag(etag)) {
            return etag;
        }
        note(QStringLiteral("服务器给“%1”的 ETag 不合格式，已当作没有。").arg(href));
        return {};
    }

    // One addressbook-multiget. An answer that does not read and holds text no card may is
    // asked again in halves, so that only the card that holds it is refused.
    Failure multiget(const QUrl& book, const std::vector<QString>& hrefs,
                     std::vector<FetchedCard>& cards) {
        HttpResponse response;
        QTemporaryFile spool;
        if (Failure failure = sendSpooled(davRequest("REPORT", book, "1", multigetBody(hrefs)),
                                          spool, response)) {
            return failure;
        }
        if (response.status != 207) {
            return statusFailure(response.status, response.reason, RequestPurpose::other);
        }
        // Taken from the URL that answered, which after a redirect need not be the one asked.
        const QString bookPath = canonicalPath(response.url);
        const QSet<QString> asked(hrefs.begin(), hrefs.end());
        // The cards are gathered apart and joined to the caller's list only when the whole answer
        // has been accepted. Otherwise an answer that breaks off halfway would leave its first
        // cards there, and asking again in halves would add them a second time.
        std::vector<FetchedCard> got;
        bool complete = true;
        qint64 held = 0;  // the cards' bytes
        bool over = false;
        QByteArray token;
        const bool read = readMultistatus(
            spool, response.url,
            [&](const DavResponse& one) {
                for (std::size_t k = 0; k < one.hrefs.size(); ++k) {
                    if (samePath(one.hrefs[k], bookPath) || over) {
                        continue;
                    }
                    const QString href = cardPath(response.url, one, k);
                    // The server may list cards nobody asked for. The comparison is exact, so the
                    // hrefs passed in must have the form cardPath gives. An empty path, for an
                    // href that was refused, falls out here too.
                    if (!asked.contains(href)) {
                        continue;
                    }
                    held += one.addressData.size();
                    // With the default of 40 MiB, forty cards of exactly 1 MiB are still held and
                    // the forty-first goes over. The cards so far are then let go at once, and the
                    // rest of the answer is read without keeping anything.
                    if (held > answerLimits().heldCardBytes) {
                        over = true;
                        got.clear();
                        continue;
                    }
                    FetchedCard card{href, checkedEtag(href, one.etag), one.addressData, false,
                                     false};
                    // A card is missing when its response says 404 or 410, or when the response as
                    // a whole stands but lists properties as not found and brings no card data.
                    // Such a card is still handed on, so that the caller learns it is gone.
                    if (one.status == 404 || one.status == 410 ||
                        (!one.hasAddressData && one.notFoundProps > 0)) {
                        card.missing = true;
                    } else if (!one.hasAddressData) {
                        // Neither data nor a word that it is missing: the card's state is unknown,
                        // and the whole answer is refused below instead of taking the card for
                        // deleted or empty.
                        complete = false;
                    }
                    got.push_back(std::move(card));
                }
            },
            token);
        // Asked before the other outcomes, since got has been emptied: going on would pass for a
        // successful answer without cards.
        if (over) {
            return tooLargeFailure(QStringLiteral("服务器的回答太大：一次取回的名片超过 %1。")
                                       .arg(byteSizeText(answerLimits().heldCardBytes)),
                                   FailureKind::cardTooLarge);
        }
        if (!read && holdsUnreadableXml(spool)) {
            return inHalves(book, hrefs, cards);
        }
        if (!read || !complete) {
            return malformedFailure();
        }
        std::move(got.begin(), got.end(), std::back_inserter(cards));
        return {};
    }

    // Calls multiget for each half, which comes back here for a half that still does not read.
    // With one bad card among 8 that makes 7 requests: one for 8, then two each for 4, 2 and 1.
    // The single card left is given as unreadable, and that counts as success. Two or more hrefs
    // always leave both halves non-empty, so the recursion ends.
    Failure inHalves(const QUrl& book, const std::vector<QString>& hrefs,
                     std::vector<FetchedCard>& cards) {
        if (hrefs.size() == 1) {
            FetchedCard card;
            card.href = hrefs.front();
            card.unreadable = true;
            cards.push_back(std::move(card));
            return {};
        }
        const auto middle = hrefs.begin() + static_cast<std::ptrdiff_t>(hrefs.size() / 2);
        // A failure here may leave cards from halves already read in the list; fetchCards clears
        // them.
        if (Failure failure = multiget(book, {hrefs.begin(), middle}, cards)) {
            return failure;
        }
        return multiget(book, {middle, hrefs.end()}, cards);
    }

    // A PROPFIND answered by a multistatus, its responses collected; answered is the URL that
    // answered (hrefs resolve against it).
    Failure propfind(const QUrl& url, const QByteArray& depth, const std::vector<DavProp>& props,
                     std::vector<DavResponse>& responses, QUrl& answered) {
        // Emptied at the start and again when the answer does not read, so that after a failure
        // there are no responses. Callers rely on this and loop over the responses before they
        // look at the failure.
        responses.clear();
        HttpResponse response;
        QTemporaryFile spool;
        if (Failure failure = sendSpooled(davRequest("PROPFIND", url, depth, propfindBody(props)),
                                          spool, response)) {
            return failure;
        }
        if (response.status != 207) {
            return statusFailure(response.status, response.reason, RequestPurpose::other);
        }
        // Set only once a 207 has come; after an earlier failure it is still what the caller
        // passed in.
        answered = response.url;
        QByteArray ignoredToken;
        if (!readMultistatus(
                spool, response.url, [&](const DavResponse& one) { responses.push_back(one); },
                ignoredToken)) {
            responses.clear();
            return malformedFailure();
        }
        return {};
    }

    // The start URL at Depth 0: an address book (isBook), or a resource naming its principal or
    // its homes.
    Failure probeStart(const QUrl& start, std::vector<AddressBook>& books, bool& isBook,
                       std::vector<QUrl>& principals, std::vector<QUrl>& homes) {
        std::vector<DavResponse> responses;
        QUrl answered;
        const Failure failure =
            propfind(start, "0",
                     {DavProp::resourceType, DavProp::displayName, DavProp::currentUserPrincipal,
                      DavProp::addressBookHomeSet},
                     responses, answered);
        // After a failed request there are no responses, so self is null and the failure is
        // returned at the end.
        if (const DavResponse* self = selfResponse(responses, answered);
            self && self->addressBook) {
            isBook = true;
            books.push_back({asCollection(answered), self->displayName, {}});
            return {};
        }
        // Not an address book: whatever principals and homes the answer names are gathered, and
        // either list may stay empty. The homes found here are searched even when no principal
        // turns up.
        for (const DavResponse& response : responses) {
            addOnce(principals, response.principal);
            for (const QUrl& home : response.homeSets) {
                addOnce(homes, home);
            }
        }
        return failure;
    }

    Failure principalsAt(const QUrl& url, std::vector<QUrl>& principals) {
        std::vector<DavResponse> responses;
        QUrl answered;
        const Failure failure =
            propfind(url, "0", {DavProp::currentUserPrincipal}, responses, answered);
        for (const DavResponse& response : responses) {
            addOnce(principals, response.principal);
        }
        return failure;
    }

    Failure homesOf(const QUrl& principal, std::vector<QUrl>& homes) {
        std::vector<DavResponse> responses;
        QUrl answered;
        const Failure failure =
            propfind(principal, "0", {DavProp::addressBookHomeSet}, responses, answered);
        for (const DavResponse& response : responses) {
            for (const QUrl& home : response.homeSets) {
                addOnce(homes, home);
            }
        }
        return failure;
    }

    // The address books among the members of a home collection.
    Failure booksIn(const QUrl& home, std::vector<AddressBook>& books) {
        std::vector<DavResponse> responses;
        QUrl answered;
        // Depth 1 brings the home itself as well as its members, so a home that is an address book
        // is found too.
        if (Failure failure = propfind(home, "1", {DavProp::resourceType, DavProp::displayName},
                                       responses, answered)) {
            return failure;
        }
        for (const DavResponse& response : responses) {
            if (!response.addressBook) {
                continue;
            }
            for (const QString& href : response.hrefs) {
                const QUrl url = asCollection(withPath(answered, href));
                // Homes may overlap, and a response may carry several hrefs; a book met again
                // keeps the name it was first given.
                const bool known = std::any_of(books.begin(), books.end(), [&](const auto& b) {
                    return samePath(canonicalPath(b.url), canonicalPath(url));
                });
                if (!known) {
                    books.push_back({url, response.displayName, {}});
                }
            }
        }
        return {};
    }

    // Settings, session, notes and the ignored count last as long as the client, across all its
    // calls.
    ServerSettings settings;
    HttpSession http;
    std::vector<QString> notes;
    int ignored = 0;
};

CardDavClient::CardDavClient(const ServerSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {}

// Defined here, where Impl is complete, because destroying the pointer to it needs the whole type.
CardDavClient::~CardDavClient() = default;

QByteArray CardDavClient::authScheme() const {
    return impl_->http.authScheme();
}

int CardDavClient::requestCount() const {
    return impl_->http.requestCount();
}

int CardDavClient::ignoredHrefs() const {
    return impl_->ignored;
}

std::vector<QString> CardDavClient::takeNotes() {
    // Leaves an empty list behind, so each note is handed over once. The ignored count is not
    // reset with it.
    return std::exchange(impl_->notes, {});
}

// RFC 6764 section 6: the URL itself when it is an address book; else the principals that
// it and the well-known URL name, their homes, and the address books in those.
Failure CardDavClient::discover(std::vector<AddressBook>& books) {
    books.clear();
    const QUrl start = impl_->settings.url;
    std::vector<QUrl> principals;
    std::vector<QUrl> homes;

    bool isBook = false;
    Failure failure = impl_->probeStart(start, books, isBook, principals, homes);
    // For an address book the failure is empty, so this one return serves both success and the
    // failures that end the search.
    if (endsDiscovery(failure) || isBook) {
        return failure;
    }
    Failure lastFailure = failure;
    // A failure here that does not end discovery is passed over and not kept in lastFailure: many
    // servers have no well-known URL, and the homes may be known already from the start URL.
    if (failure = impl_->principalsAt(wellKnownUrl(start), principals); endsDiscovery(failure)) {
        return failure;
    }
    // homesOf adds to homes and leaves principals alone; the loop would break if it added to the
    // list being walked. The same holds below for booksIn, which adds only to books.
    for (const QUrl& principal : principals) {
        if (failure = impl_->homesOf(principal, homes); endsDiscovery(failure)) {
            return failure;
        }
    }
    // A server that names no home may still hold address books below the URL given.
    if (homes.empty()) {
        homes.push_back(start);
    }
    for (const QUrl& home : homes) {
        if (failure = impl_->booksIn(home, books); endsDiscovery(failure)) {
            return failure;
        }
        // A later home that answers well does not wipe out an earlier failure, which is still
        // needed when no book turns up at all.
        lastFailure = failure ? failure : lastFailure;
    }
    // One book found is enough for success, whatever failed on the way.
    if (!books.empty()) {
        return {};
    }
    // A server that failed, or gave answers that cannot be read, may well hold books: said so.
    return lastFailure.kind == FailureKind::server || lastFailure.kind == FailureKind::malformed
               ? lastFailure
               : notCardDavFailure();
}

Failure CardDavClient::collectionInfo(const QUrl& book, bool& offersSyncCollection,
                                      QByteArray& syncToken) {
    offersSyncCollection = false;
    syncToken.clear();
    std::vector<DavResponse> responses;
    QUrl answered;
    if (Failure failure = impl_->propfind(
            book, "0", {DavProp::supportedReportSet, DavProp::syncToken, DavProp::ctag}, responses,
            answered)) {
        return failure;
    }
    const DavResponse* self = selfResponse(responses, answered);
    if (self == nullptr) {
        return malformedFailure();
    }
    offersSyncCollection = self->offersSyncCollection;
    // A malformed token is given as none, without a note. Success therefore does not promise a
    // token, and the caller must be ready for an empty one.
    syncToken = isSyncToken(self->syncToken) ? self->syncToken : QByteArray();
    return {};
}

Failure CardDavClient::offersVCard4(const QUrl& book, bool& offers) {
    offers = false;
    std::vector<DavResponse> responses;
    QUrl answered;
    if (Failure failure =
            impl_->propfind(book, "0", {DavProp::supportedAddressData}, responses, answered)) {
        return failure;
    }
    const DavResponse* self = selfResponse(responses, answered);
    // Unlike collectionInfo, an answer without a response for the book is no failure here: it only
    // means that vCard 4 is not offered.
    offers = self != nullptr && self->offersVCard4;
    return {};
}

// Asks for sync-collection until an answer is no longer truncated, each round going on from the
// token the last one gave. An empty token asks for the whole book. The call can succeed with
// tokenInvalid set and no changes, so the caller must look at that flag before taking the empty
// result for "nothing changed".
Failure CardDavClient::changesSince(const QUrl& book, const QByteArray& token, Changes& changes,
                                    bool& tokenInvalid) {
    changes = Changes{};
    tokenInvalid = false;
    if (!token.isEmpty() && !isSyncToken(token)) {
        impl_->note(QStringLiteral("联系人文件里的同步标记不合格式，这次比较整个通讯录。"));
        tokenInvalid = true;
        return {};
    }
    // Later rounds of a truncated answer override earlier ones: nullopt is a removal.
    std::map<QString, std::optional<QByteArray>> seen;
    QByteArray current = token;
    for (int round = 0; round < maxSyncRounds; ++round) {
        HttpResponse response;
        QTemporaryFile spool;
        if (Failure failure = impl_->sendSpooled(
                davRequest("REPORT", book, "0", syncCollectionBody(current)), spool, response)) {
            return failure;
        }
        const int status = response.status;
        // These statuses also have other causes. Only an error body that names the precondition
        // blames the token; otherwise they become an ordinary failure below.
        if ((status == 403 || status == 409 || status == 400) &&
            namesPrecondition(spool, QStringLiteral("valid-sync-token"))) {
            tokenInvalid = true;
            return {};
        }
        if (status != 207) {
            return statusFailure(status, response.reason, RequestPurpose::other);
        }
        const QString bookPath = canonicalPath(response.url);
        bool truncated = false;
        QByteArray newToken;
        std::vector<std::pair<QString, std::optional<QByteArray>>> roundChanges;
        const bool read = readMultistatus(
            spool, response.url,
            [&](const DavResponse& one) {
                for (std::size_t k = 0; k < one.hrefs.size(); ++k) {
                    if (samePath(one.hrefs[k], bookPath)) {
                        // A 507 on the book's own href is how the server says that it stopped
                        // early and more changes follow.
                        truncated = truncated || one.status == 507;
                        continue;
                    }
                    // An error on a single card, such as 403, says neither that it changed nor
                    // that it is gone, so it is left out.
                    if (one.status != 404 && !answered(one)) {
                        continue;
                    }
                    const QString href = impl_->cardPath(response.url, one, k);
                    if (href.isEmpty()) {
                        continue;
                    }
                    if (one.status == 404) {
                        roundChanges.emplace_back(href, std::nullopt);
                    } else {
                        // Without an ETag the caller fetches the card.
                        roundChanges.emplace_back(href, impl_->checkedEtag(href, one.etag));
                    }
                }
            },
            newToken);
        // A token that is present but malformed is told apart from one that is absent: the first
        // is noted and the changes are kept, the second makes the answer malformed.
        const bool tokenRefused = !newToken.isEmpty() && !isSyncToken(newToken);
        if (tokenRefused) {
            impl_->note(
                QStringLiteral("服务器给的同步标记不合格式，已当作没有；下次同步比较整个通讯录。"));
            newToken.clear();
        }
        // A truncated answer needs a new token that differs from the last; with none, or the same
        // one, the next round would ask the same question again. For this reason a refused token
        // is accepted only in the final round.
        if (!read || (newToken.isEmpty() && !tokenRefused) ||
            (truncated && (newToken.isEmpty() || newToken == current))) {
            return malformedFailure();
        }
        for (auto& [href, etag] : roundChanges) {
            seen[href] = std::move(etag);
        }
        // Each round within the bounds, the rounds together too.
        if (static_cast<qint64>(seen.size()) > answerLimits().entries) {
            return tooManyEntriesFailure();
        }
        current = newToken;
        // Should the last allowed round still be truncated, the changes so far are returned with
        // its token, and a later call can go on from there.
        if (!truncated) {
            break;
        }
    }
    // Moved out entry by entry, so that the changes are never held twice.
    while (!seen.empty()) {
        // An extracted node gives up its key for moving; through an iterator the key is const and
        // would be copied. The changes come out in the order of their hrefs.
        auto node = seen.extract(seen.begin());
        if (node.mapped()) {
            changes.changed.push_back({std::move(node.key()), std::move(*node.mapped())});
        } else {
            changes.removed.push_back(std::move(node.key()));
        }
    }
    // Empty when the server's last token was refused.
    changes.newToken = current;
    return {};
}

Failure CardDavClient::listCards(const QUrl& book,
                                 const std::function<void(const CardVersion&)>& each) {
    // The answer goes to a file and is read twice, checked whole before any card is given.
    QTemporaryFile file;
    HttpResponse response;
    if (Failure failure = impl_->sendSpooled(
            davRequest("PROPFIND", book, "1", propfindBody({DavProp::etag, DavProp::resourceType})),
            file, response)) {
        return failure;
    }
    if (response.status != 207) {
        return statusFailure(response.status, response.reason, RequestPurpose::other);
    }
    const QString bookPath = canonicalPath(response.url);
    QByteArray token;
    file.seek(0);
    // The first pass only checks that the answer reads to its end. A broken listing thus fails
    // before each has been called, and its absent cards cannot be taken for deleted ones.
    if (!readMultistatus(
            file, response.url, [](const DavResponse&) {}, token)) {
        return malformedFailure();
    }
    // The first pass left the file at its end. The second reads the same bytes, so its result is
    // not asked again, and it hands over cards one by one without holding the list.
    file.seek(0);
    readMultistatus(
        file, response.url,
        [&](const DavResponse& one) {
            for (std::size_t k = 0; k < one.hrefs.size(); ++k) {
                if (samePath(one.hrefs[k], bookPath) || !answered(one)) {
                    continue;
                }
                const QString href = impl_->cardPath(response.url, one, k);
                if (!href.isEmpty()) {
                    each(CardVersion{href, impl_->checkedEtag(href, one.etag)});
                }
            }
        },
        token);
    return {};
}

Failure CardDavClient::fetchCards(const QUrl& book, const std::vector<QString>& hrefs,
                                  std::vector<FetchedCard>& cards) {
    cards.clear();
    if (hrefs.empty()) {
        return {};
    }
    // The hrefs must not be empty here, since multiget's halving counts on at least one. An href
    // the server says nothing about gets no entry, so the cards may be fewer than the hrefs.
    const Failure failure = impl_->multiget(book, hrefs, cards);
    if (failure) {
        // All or nothing: cards from halves that did succeed are dropped with the rest.
        cards.clear();
    }
    return failure;
}

Failure CardDavClient::fetchCard(const QString& href, FetchedCard& card) {
    card = FetchedCard{};
    HttpRequest request{"GET", impl_->hrefUrl(href), {}, {{"Accept", "text/vcard"}}, nullptr};
    HttpResponse response;
    // The answer is held in memory, so the bound for one card goes along with the request.
    if (Failure failure = impl_->http.send(request, response, {answerLimits().cardBytes, {}})) {
        // One card's answer: past the bound it is that card that is too large.
        failure.kind =
            failure.kind == FailureKind::tooLarge ? FailureKind::cardTooLarge : failure.kind;
        return failure;
    }
    // Other successes are refused as well: a 204, say, has no body, and would pass for an empty
    // card.
    if (response.status != 200) {
        return statusFailure(response.status, response.reason, RequestPurpose::other);
    }
    // The path that answered, which after a redirect differs from the one asked for.
    card.href = canonicalPath(response.url);
    card.etag = impl_->checkedEtag(card.href, response.header("ETag").trimmed());
    card.vcard = response.body;
    return {};
}

Failure CardDavClient::putCard(const QString& href, const QByteArray& vcard, const QByteArray& etag,
                               QByteArray& newEtag) {
    newEtag.clear();
    // Checked before anything is sent. A malformed tag is not treated as none, for that would turn
    // the replacing of a known card into the creating of a new one.
    if (!etag.isEmpty() && !isEntityTag(etag)) {
        return Failure{FailureKind::precondition, 0,
                       QStringLiteral("这张名片记下的 ETag 不合格式，没有上传。")};
    }
    HttpRequest request{"PUT", impl_->hrefUrl(href), vcard, {}, nullptr};
    request.headers = {{"Content-Type", "text/vcard; charset=utf-8"}};
    // Without an ETag the card must not exist yet: "If-None-Match: *" makes the server refuse to
    // overwrite one. With an ETag only that version is replaced, so a change made elsewhere in the
    // meantime is not lost.
    if (etag.isEmpty()) {
        request.headers.push_back({"If-None-Match", "*"});
    } else {
        request.headers.push_back({"If-Match", etag});
    }
    HttpResponse response;
    if (Failure failure = impl_->http.send(request, response)) {
        return failure;
    }
    if (!response.succeeded()) {
        return statusFailure(response.status, response.reason, RequestPurpose::upload);
    }
    // May be empty after a successful upload, as a server need not send an ETag. That is no
    // failure; the caller just does not know the new version.
    newEtag = impl_->checkedEtag(href, response.header("ETag").trimmed());
    return {};
}

Failure CardDavClient::deleteCard(const QString& href, const QByteArray& etag) {
    // An empty ETag is refused here, though putCard accepts one: a deletion without a condition
    // would also remove a version the person has never seen.
    if (etag.isEmpty() || !isEntityTag(etag)) {
        return Failure{FailureKind::precondition, 0,
                       QStringLiteral("没有这张名片在服务器上的版本，不能删除。")};
    }
    HttpRequest request{"DELETE", impl_->hrefUrl(href), {}, {{"If-Match", etag}}, nullptr};
    HttpResponse response;
    if (Failure failure = impl_->http.send(request, response)) {
        return failure;
    }
    if (!response.succeeded()) {
        return statusFailure(response.status, response.reason, RequestPurpose::other);
    }
    return {};
}

}  // namespace cardsync
