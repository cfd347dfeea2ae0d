// The CardDAV conversation with one server: discovery (RFC 6764, 5397, 6352), the changes since
// a sync token (RFC 6578) or the ETags of a whole collection, cards fetched in batches, and
// conditional writes. Synchronous for its caller: each call runs its requests to the end on a
// local event loop. Network failures, 5xx answers and 503/429 with Retry-After are retried with a
// growing pause before the call answers a failure; a 412 is never retried, it is the answer.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

namespace cardsync {

// Why a call did not give what was asked; none when it did.
enum class FailureKind {
    none,
    network,       // no connection, a dropped connection, a timeout
    credentials,   // 401 after the credentials were offered (or none were accepted)
    certificate,   // a TLS error, or a certificate other than the pinned one
    insecure,      // plain http to a host that is not a loopback address: refused unsent
    elsewhere,     // a redirect or a link to another origin than the address given: not followed
    refused,       // 403, 413, 415 and other 4xx the server gave for this request
    notFound,      // 404 / 410
    precondition,  // 412: the ETag given is not the server's any more, or the href exists
    server,        // 5xx (after the retries), 507 insufficient storage
    malformed,     // an answer that is not the XML or vCard asked for
    notCardDav,    // discovery found no address book
    tooLarge,      // the answer passed a bound (its size, depth, text, entries): it is not used
    cardTooLarge,  // a card of a multiget over the one-card bound, or its cards over what is held
};

struct Failure {
    FailureKind kind = FailureKind::none;
    int status = 0;  // the HTTP status when there was one
    // For the person, in Chinese, with the server's status after it: "服务器拒绝了用户名或密码。
    // （HTTP 401 Unauthorized）". Empty when kind is none.
    QString text;
    explicit operator bool() const { return kind != FailureKind::none; }
};

struct ServerSettings {
    QUrl url;  // where discovery starts, or the address book itself
    QString user;
    QString password;
    // Hex SHA-256 of the server's DER certificate (either case, colons allowed): accepted in
    // place of the usual checks, for a self-signed server. Empty: the usual checks alone.
    QString pinnedCertificate;
    // The authentication the server asked for before: "basic" sends the credentials with every
    // request from the first, "digest" answers the server's challenge. Empty or anything else:
    // unknown, learned from the first challenge (authScheme()).
    QByteArray authScheme;
    int maxAttempts = 4;  // per request, for the failures that are retried
    // Without a byte either way for this long, a request is given up (and retried): a server
    // may build a large answer whole before it sends any of it.
    int timeoutMs = 180000;
    // Asked while a request waits and before one is tried again: true gives the request up at
    // once, as a network failure (the program is ending).
    std::function<bool()> cancelled;
};

struct AddressBook {
    QUrl url;  // the collection, ending in "/"
    QString displayName;
    // The authentication its server asked for while it was found (as authScheme() gives it), so
    // that the account kept for it need not ask again at its first sync.
    QByteArray authScheme;
};

// One card's href (as the server wrote it, resolved against the request's URL to a path) and
// ETag (with its quotes, as the server gave it).
struct CardVersion {
    QString href;
    QByteArray etag;
};

struct FetchedCard {
    QString href;
    QByteArray etag;
    QByteArray vcard;      // the address-data, as UTF-8
    bool missing = false;  // the server answered 404 for this href in the multiget
    // The server's answer for this href alone held what no card may (NUL, a control character,
    // bytes that are not UTF-8): refused, the other cards of the batch kept.
    bool unreadable = false;
};

struct Changes {
    std::vector<CardVersion> changed;  // added or changed since the token
    std::vector<QString> removed;      // hrefs gone since the token
    QByteArray newToken;
};

class CardDavClient {
  public:
    explicit CardDavClient(const ServerSettings& settings);
    ~CardDavClient();
    CardDavClient(const CardDavClient&) = delete;
    CardDavClient& operator=(const CardDavClient&) = delete;

    // The address books the user can reach from settings.url: /.well-known/carddav, the
    // current-user-principal, its addressbook-home-set and the address books in it; or, when
    // settings.url is an address book, that one alone. Checks the credentials on the way.
    Failure discover(std::vector<AddressBook>& books);

    // Whether the collection offers sync-collection (DAV:supported-report-set), and its current
    // DAV:sync-token and CS:getctag where it has them.
    Failure collectionInfo(const QUrl& book, bool& offersSyncCollection, QByteArray& syncToken);
    // Whether the collection takes vCard 4.0 (CARD:supported-address-data); false when it does
    // not say.
    Failure offersVCard4(const QUrl& book, bool& offers);

    // RFC 6578 sync-collection at Depth 1 from token (empty: everything). A truncated answer
    // (507 for the collection in the multistatus) is followed up with the token it gave until the
    // server has no more. tokenInvalid: the server refused the token (valid-sync-token), or it
    // is no sync token (isSyncToken) and was not sent; the caller starts again from an empty
    // token or falls back to listCards. A new token that is no sync token is left out (told):
    // the changes come with an empty newToken, and the next sync compares everything.
    Failure changesSince(const QUrl& book, const QByteArray& token, Changes& changes,
                         bool& tokenInvalid);

    // Depth-1 PROPFIND of getetag: every card in the collection (the collection itself left
    // out). Each is given to each as it is parsed; memory stays flat in the number of cards.
    Failure listCards(const QUrl& book, const std::function<void(const CardVersion&)>& each);

    // addressbook-multiget of these hrefs, one request per call: the caller batches. An answer
    // that does not read for an unreadable card is asked again in halves, down to that card.
    Failure fetchCards(const QUrl& book, const std::vector<QString>& hrefs,
                       std::vector<FetchedCard>& cards);
    // GET of one card.
    Failure fetchCard(const QString& href, FetchedCard& card);

    // PUT with If-None-Match: * (etag empty) or If-Match: etag; an etag that is no entity-tag is
    // a precondition failure, unsent. newEtag: the ETag of the answer,
    // empty when the server gave none (the caller then fetches the card).
    Failure putCard(const QString& href, const QByteArray& vcard, const QByteArray& etag,
                    QByteArray& newEtag);
    // DELETE with If-Match: etag (empty or no entity-tag: unconditional is never sent; the caller
    // fetches first).
    Failure deleteCard(const QString& href, const QByteArray& etag);

    // The requests sent so far, retries and the answers to a challenge counted, for the figures.
    int requestCount() const;
    // The authentication the server asked for ("basic", "digest"), as far as the requests so far
    // showed; empty while unknown or for another scheme.
    QByteArray authScheme() const;
    // For the person, each once: the server's values left out for their grammar (an ETag, a
    // sync token, an href outside the address book) since the last call.
    std::vector<QString> takeNotes();
    // How many hrefs the answers so far gave that name no card directly in the address book.
    int ignoredHrefs() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace cardsync
