// The CardDAV client against a real Radicale, plain and over TLS, and through the fault proxy for
// what Radicale never does by itself: Digest, 5xx, a full disk, cut answers, odd multistatus.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QUuid>
#include <algorithm>
#include <memory>
#include <set>

#include "sync/carddav_client.h"
#include "sync/url_origin.h"
#include "tests/sync_support/fault_proxy.h"
#include "tests/sync_support/radicale_server.h"

using cardsync::CardDavClient;
using cardsync::Failure;
using cardsync::FailureKind;
using cardsync::ServerSettings;
using synctest::Fault;
using synctest::FaultProxy;
using synctest::RadicaleServer;
using synctest::Transport;

namespace {

// Both arguments go in at once, so a '%' in a name is not taken for a marker. The text is what the
// server is given byte for byte, and a test below compares a fetched card with it exactly.
QByteArray vcard(const QString& uid, const QString& name) {
    return QStringLiteral(
               "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\nEND:VCARD\r\n")
        .arg(uid, name)
        .toUtf8();
}

// One server serves a whole suite, so books of earlier tests are still there. Eight hex digits of
// a random UUID keep the names apart.
QString uniqueName(const char* stem) {
    return QString::fromLatin1(stem) + QLatin1Char('-') +
           QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// The URL is given apart from the server, so that a proxy's address or a single book's can go with
// Radicale's user and password.
ServerSettings settingsFor(const QUrl& url, const RadicaleServer& server) {
    ServerSettings settings;
    settings.url = url;
    settings.user = server.user();
    settings.password = server.password();
    settings.timeoutMs = 20000;
    // Radicale's, known from an earlier sync: the counts below are the requests alone.
    settings.authScheme = "basic";
    return settings;
}

// A Failure is true when something went wrong. The text goes into the test's message, where "none"
// shows that the call succeeded though a failure was expected.
std::string describe(const Failure& failure) {
    return failure ? failure.text.toStdString() : std::string("none");
}

// A Radicale of the suite's own, plain HTTP, and an address book for each test.
class PlainServer : public ::testing::Test {
  protected:
    // The aliases of this fixture are suites of their own to GoogleTest, which runs this once for
    // each of them. They share the static pointer, but suites run one after another, so each
    // starts its own server here and stops it below.
    static void SetUpTestSuite() { server = std::make_unique<RadicaleServer>(Transport::plain); }
    static void TearDownTestSuite() { server.reset(); }
    // A fatal failure here keeps GoogleTest from running the test's body, so a server that did not
    // start gives one clear message instead of a row of failed requests.
    void SetUp() override {
        ASSERT_EQ(server->startError(), QString());
        book = server->makeAddressBook(uniqueName("book"));
        ASSERT_TRUE(book.isValid());
    }
    ServerSettings settings() const { return settingsFor(server->baseUrl(), *server); }
    // The book's path ends in a slash, so a name can simply be appended. The result is the form in
    // which the client reports hrefs: a path without scheme and host.
    QString path(const QString& name) const { return book.path() + name; }

    static std::unique_ptr<RadicaleServer> server;
    QUrl book;
};
std::unique_ptr<RadicaleServer> PlainServer::server;

using Discovery = PlainServer;

// From the root (its own current-user-principal) and from a path that is no collection (only
// the well-known URL, which Radicale redirects, leads on).
TEST_F(Discovery, FromTheServerFindsEveryAddressBookWithItsName) {
    // The empty start resolves to the server's root, the other to a path below it that does not
    // exist. Both must lead to the same two books.
    const QUrl second = server->makeAddressBook(uniqueName("work"), QStringLiteral("工作"));
    for (const char* start : {"", "nowhere/at/all"}) {
        CardDavClient client(settingsFor(server->baseUrl().resolved(QUrl(start)), *server));
        std::vector<cardsync::AddressBook> books;
        const Failure failure = client.discover(books);
        ASSERT_FALSE(failure) << start << ": " << describe(failure);
        // Books are looked up by path and not counted, because the server may still hold those of
        // earlier tests.
        auto find = [&](const QUrl& url) {
            return std::find_if(books.begin(), books.end(),
                                [&](const auto& b) { return b.url.path() == url.path(); });
        };
        ASSERT_NE(find(book), books.end()) << start;
        ASSERT_NE(find(second), books.end()) << start;
        EXPECT_EQ(find(second)->displayName, QStringLiteral("工作"));
        // The trailing slash matters to later requests: resolving "a.vcf" against a URL without it
        // would replace the book's own name.
        for (const auto& found : books) {
            EXPECT_TRUE(found.url.path().endsWith('/')) << found.url.toString().toStdString();
        }
    }
}

TEST_F(Discovery, FromAnAddressBookUrlGivesThatOneAlone) {
    // The start is the book itself. Whatever other books the user has on this server must stay out
    // of the answer.
    CardDavClient client(settingsFor(book, *server));
    std::vector<cardsync::AddressBook> books;
    const Failure failure = client.discover(books);
    ASSERT_FALSE(failure) << describe(failure);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books.front().url.path(), book.path());
}

TEST_F(Discovery, AWrongPasswordIsACredentialsFailure) {
    ServerSettings wrong = settings();
    wrong.password += QStringLiteral("x");
    CardDavClient client(wrong);
    std::vector<cardsync::AddressBook> books;
    const Failure failure = client.discover(books);
    EXPECT_EQ(failure.kind, FailureKind::credentials) << describe(failure);
    EXPECT_EQ(failure.status, 401);
    // The comparison stops after the status, since the rest of the text is the reason phrase,
    // which the server words as it likes.
    EXPECT_TRUE(failure.text.startsWith(QStringLiteral("服务器拒绝了用户名或密码。（HTTP 401")))
        << describe(failure);
    EXPECT_TRUE(books.empty());
}

// A hostile answer ends discovery with its own cause, not "no address book here".
TEST_F(Discovery, AnAnswerPastItsBoundsEndsItWithItsCause) {
    FaultProxy proxy(server->baseUrl());
    ASSERT_EQ(proxy.startError(), QString());
    // The elements open one inside another and never close. The expected kind is tooLarge and not
    // malformed, so the client must stop at its bound instead of reading on to the end of a broken
    // document.
    proxy.queue(
        Fault::generated(207, "PROPFIND", "<d:multistatus xmlns:d=\"DAV:\">", "<d:x>", 100'000));
    CardDavClient client(settingsFor(proxy.baseUrl(), *server));
    std::vector<cardsync::AddressBook> books;
    const Failure failure = client.discover(books);
    EXPECT_EQ(failure.kind, FailureKind::tooLarge) << describe(failure);
    EXPECT_TRUE(failure.text.startsWith(QStringLiteral("服务器的回答太大"))) << describe(failure);
    EXPECT_TRUE(books.empty());
}

// A server whose every answer is broken XML is told as unreadable, not as one without books.
TEST_F(Discovery, AnswersThatCannotBeReadAreToldAsSuch) {
    FaultProxy proxy(server->baseUrl());
    ASSERT_EQ(proxy.startError(), QString());
    // Discovery may go on to another address when one gives nothing. The fault is repeated so that
    // those later requests meet the same broken XML, and the last answer cannot hide the cause
    // behind an empty list.
    proxy.queue(Fault::malformedMultistatus("PROPFIND", "").repeated(20));
    CardDavClient client(settingsFor(proxy.baseUrl(), *server));
    std::vector<cardsync::AddressBook> books;
    const Failure failure = client.discover(books);
    EXPECT_EQ(failure.kind, FailureKind::malformed) << describe(failure);
    EXPECT_TRUE(failure.text.startsWith(QStringLiteral("服务器的回答无法读懂")))
        << describe(failure);
    EXPECT_TRUE(books.empty());
}

TEST(PlainHttp, ToAHostThatIsNotLoopbackIsRefusedUnsent) {
    // Two numeric addresses, a plain name, and a name that merely starts with the digits of a
    // loopback address. The last one shows that the host has to be judged as a whole and not by
    // its beginning.
    for (const char* url : {"http://192.0.2.7/dav/", "http://example.com/", "http://[2001:db8::1]/",
                            "http://127.example.com/"}) {
        ServerSettings settings;
        settings.url = QUrl(QString::fromLatin1(url));
        settings.user = QStringLiteral("lin");
        settings.password = QStringLiteral("secret");
        CardDavClient client(settings);
        std::vector<cardsync::AddressBook> books;
        const Failure failure = client.discover(books);
        EXPECT_EQ(failure.kind, FailureKind::insecure) << url;
        // Zero requests is the point: over plain HTTP the password would already be readable on
        // the way by the time an answer could refuse it.
        EXPECT_EQ(client.requestCount(), 0) << url;
    }
}

// The address given's own: its scheme, host and port, the scheme's default port as written.
TEST(Origin, IsTheSchemeTheHostAndThePort) {
    // A port that is left out equals the scheme's default, 443 for https and 80 for http, and QUrl
    // puts the host in lower case. The relative URL has neither scheme nor host, so it has no
    // origin to share.
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://dav.example.com/a/", "https://dav.example.com:443/b/", true},
        {"http://127.0.0.1/", "http://127.0.0.1:80/x", true},
        {"https://DAV.example.com/", "https://dav.example.com/", true},
        {"https://dav.example.com/", "http://dav.example.com/", false},
        {"https://dav.example.com/", "https://dav.example.com:8443/", false},
        {"https://dav.example.com/", "https://other.example.com/", false},
        {"https://dav.example.com/", "/relative/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cardsync::sameOrigin(QUrl(c.a), QUrl(c.b)), c.same) << c.a << " " << c.b;
    }
}

// Whatever a call is asked to reach on another origin is refused before anything is sent.
TEST(Origin, ARequestElsewhereIsRefusedUnsent) {
    // The two URLs differ in their port alone, 9 against 10, which is enough to make another
    // origin. Nothing needs to listen on either, as no connection is made.
    ServerSettings settings;
    settings.url = QUrl(QStringLiteral("http://127.0.0.1:9/dav/"));
    settings.user = QStringLiteral("lin");
    settings.password = QStringLiteral("secret");
    CardDavClient client(settings);
    const Failure failure = client.listCards(
        QUrl(QStringLiteral("http://lin:pw@127.0.0.1:10/dav/book/")), [](const auto&) {});
    EXPECT_EQ(failure.kind, FailureKind::elsewhere);
    // The URL asked for carries a user and a password, and the text shown to the user must name
    // the address without them.
    EXPECT_EQ(
        failure.text,
        QStringLiteral("服务器把请求转到了 http://127.0.0.1:10/dav/book/ 。要用那个地址，请用它"
                       "重新设置。"));
    EXPECT_EQ(client.requestCount(), 0);
}

using SyncCollection = PlainServer;

TEST_F(SyncCollection, GivesWhatThePhoneChangedSinceTheToken) {
    const QByteArray etagA = server->putCard(book, "a.vcf", vcard("a", "甲"));
    server->putCard(book, "b.vcf", vcard("b", "乙"));
    CardDavClient client(settings());
    cardsync::Changes all;
    // It starts as true, so that the false checked below is shown to come from the call. The next
    // test starts from false for the same reason.
    bool invalid = true;
    // An empty token asks for the whole book: every card counts as changed and nothing as removed.
    Failure failure = client.changesSince(book, {}, all, invalid);
    ASSERT_FALSE(failure) << describe(failure);
    EXPECT_FALSE(invalid);
    ASSERT_EQ(all.changed.size(), 2u);
    EXPECT_TRUE(all.removed.empty());
    ASSERT_FALSE(all.newToken.isEmpty());
    // The answer's order is not part of what is tested, so the card is looked up by its href.
    const auto a = std::find_if(all.changed.begin(), all.changed.end(),
                                [&](const auto& c) { return c.href == path("a.vcf"); });
    ASSERT_NE(a, all.changed.end());
    EXPECT_EQ(a->etag, etagA);

    const QByteArray etagC = server->putCard(book, "c.vcf", vcard("c", "丙"));
    ASSERT_TRUE(server->deleteCard(book.resolved(QUrl("b.vcf"))));
    cardsync::Changes since;
    // From here the token of the first call counts: c is new, b is gone, and a, untouched in
    // between, must be in neither list.
    failure = client.changesSince(book, all.newToken, since, invalid);
    ASSERT_FALSE(failure) << describe(failure);
    ASSERT_EQ(since.changed.size(), 1u);
    EXPECT_EQ(since.changed.front().href, path("c.vcf"));
    EXPECT_EQ(since.changed.front().etag, etagC);
    ASSERT_EQ(since.removed.size(), 1u);
    EXPECT_EQ(since.removed.front(), path("b.vcf"));
    EXPECT_NE(since.newToken, all.newToken);
}

TEST_F(SyncCollection, AnUnknownTokenIsReportedInvalidNotAsAFailure) {
    CardDavClient client(settings());
    cardsync::Changes changes;
    bool invalid = false;
    const Failure failure =
        client.changesSince(book, "http://radicale.org/ns/sync/0000deadbeef", changes, invalid);
    EXPECT_FALSE(failure) << describe(failure);
    // A token the server does not know sets the flag and is no failure. The caller can then tell
    // "start again with an empty token" from a sync that went wrong.
    EXPECT_TRUE(invalid);
}

TEST_F(SyncCollection, CollectionInfoOffersSyncCollectionAndItsToken) {
    CardDavClient client(settings());
    // The flag and the token start out false and empty, so a call that filled in neither would be
    // noticed.
    bool offers = false;
    QByteArray token;
    const Failure failure = client.collectionInfo(book, offers, token);
    ASSERT_FALSE(failure) << describe(failure);
    EXPECT_TRUE(offers);
    EXPECT_FALSE(token.isEmpty());
}

using Reading = PlainServer;

TEST_F(Reading, ListCardsGivesEveryCardAndNotTheCollection) {
    // The seeds are numbered 0 to 199, and with the card put below the book holds 201.
    server->seedCards(book, 200, [](int i) {
        return vcard(QStringLiteral("seed-%1").arg(i), QStringLiteral("名%1").arg(i));
    });
    const QByteArray etag = server->putCard(book, "put.vcf", vcard("put", "放"));
    CardDavClient client(settings());
    std::set<QString> hrefs;
    QByteArray putEtag;
    // The callback gets one card at a time. The ETag of the listing must equal the one the PUT
    // gave, since a sync compares the two to see whether a card has changed.
    const Failure failure = client.listCards(book, [&](const cardsync::CardVersion& version) {
        EXPECT_FALSE(version.etag.isEmpty());
        hrefs.insert(version.href);
        if (version.href == path("put.vcf")) {
            putEtag = version.etag;
        }
    });
    ASSERT_FALSE(failure) << describe(failure);
    EXPECT_EQ(hrefs.size(), 201u);
    EXPECT_TRUE(hrefs.count(path("seed-199.vcf")));
    // A listing of a collection also names the collection itself, which must not be handed on as a
    // card.
    EXPECT_FALSE(hrefs.count(book.path()));
    EXPECT_EQ(putEtag, etag);
}

TEST_F(Reading, FetchCardsGivesTheCardsAndMarksTheMissing) {
    const QByteArray card = vcard("x", "张三");
    const QByteArray etag = server->putCard(book, "x.vcf", card);
    server->putCard(book, "y.vcf", vcard("y", "李四"));
    CardDavClient client(settings());
    std::vector<cardsync::FetchedCard> cards;
    // A batch succeeds even when one of its cards is gone. Each href asked for gets an entry, and
    // the absent card is marked in its own, so the other two are not lost with it.
    const Failure failure =
        client.fetchCards(book, {path("x.vcf"), path("y.vcf"), path("gone.vcf")}, cards);
    ASSERT_FALSE(failure) << describe(failure);
    ASSERT_EQ(cards.size(), 3u);
    // Entries are looked up by href, so the test does not depend on the order in which the server
    // lists them.
    std::map<QString, cardsync::FetchedCard> byHref;
    for (const auto& c : cards) {
        byHref[c.href] = c;
    }
    EXPECT_TRUE(byHref[path("gone.vcf")].missing);
    EXPECT_FALSE(byHref[path("x.vcf")].missing);
    EXPECT_EQ(byHref[path("x.vcf")].etag, etag);
    EXPECT_TRUE(byHref[path("x.vcf")].vcard.contains("FN:张三"));
    EXPECT_TRUE(byHref[path("y.vcf")].vcard.contains("UID:y"));

    cardsync::FetchedCard one;
    // Asked for alone, a card comes back byte for byte as it was put. Here a missing one is the
    // failure notFound, where the batch above sets a mark.
    ASSERT_FALSE(client.fetchCard(path("x.vcf"), one));
    EXPECT_EQ(one.vcard, card);
    EXPECT_EQ(one.etag, etag);
    EXPECT_EQ(client.fetchCard(path("gone.vcf"), one).kind, FailureKind::notFound);
}

// The writes go through the proxy, whose log shows each one conditional.
class Writing : public PlainServer {
  protected:
    // These hide the base's static functions and do not override them, so the base's must be
    // called by name. The server comes first because the proxy is built on its address.
    static void SetUpTestSuite() {
        PlainServer::SetUpTestSuite();
        proxy = std::make_unique<FaultProxy>(server->baseUrl());
    }
    // In the reverse order of the set-up, the proxy goes before the server it forwards to.
    static void TearDownTestSuite() {
        proxy.reset();
        PlainServer::TearDownTestSuite();
    }
    // The log is emptied before each test, so that a test counts its own requests alone. Queued
    // faults are not touched here; the tests that queue them on the shared proxy clear them first.
    void SetUp() override {
        PlainServer::SetUp();
        ASSERT_EQ(proxy->startError(), QString());
        proxy->clearLog();
    }
    static std::unique_ptr<FaultProxy> proxy;
};
std::unique_ptr<FaultProxy> Writing::proxy;

TEST_F(Writing, EveryWriteIsConditionalAndAStaleOneIsAPrecondition) {
    const QByteArray etag = server->putCard(book, "held.vcf", vcard("held", "旧"));
    const QByteArray stale = "\"not-the-etag\"";
    CardDavClient client(settingsFor(proxy->baseUrl(), *server));
    QByteArray newEtag;
    QByteArray latest;
    // The rows depend on their order. The lambdas hold the variables by reference, so the last row
    // deletes with the ETag that the row before it has just stored in latest. An empty ETag given
    // to putCard asks for a card that does not exist yet.
    struct Case {
        const char* name;
        std::function<Failure()> write;
        FailureKind expected;
    } cases[] = {
        {"new href",
         [&] { return client.putCard(path("new.vcf"), vcard("new", "新"), {}, newEtag); },
         FailureKind::none},
        {"new on an existing href",
         [&] { return client.putCard(path("held.vcf"), vcard("held", "别"), {}, newEtag); },
         FailureKind::precondition},
        {"stale If-Match",
         [&] { return client.putCard(path("held.vcf"), vcard("held", "别"), stale, newEtag); },
         FailureKind::precondition},
        {"stale delete", [&] { return client.deleteCard(path("held.vcf"), stale); },
         FailureKind::precondition},
        {"current If-Match",
         [&] { return client.putCard(path("held.vcf"), vcard("held", "新名"), etag, newEtag); },
         FailureKind::none},
        {"current delete", [&] { return client.deleteCard(path("held.vcf"), latest); },
         FailureKind::none},
    };
    for (const Case& c : cases) {
        // Cleared before each write, so that an ETag left from an earlier row cannot satisfy the
        // check below.
        newEtag.clear();
        const Failure failure = c.write();
        EXPECT_EQ(failure.kind, c.expected) << c.name << ": " << describe(failure);
        if (c.expected == FailureKind::precondition) {
            EXPECT_EQ(failure.status, 412) << c.name;
        }
        // The row's name takes part in the logic: of the two rows that mention If-Match, the one
        // that succeeds supplies the ETag for the delete. Renaming it would leave latest empty.
        if (!failure && QByteArray(c.name).contains("If-Match")) {
            EXPECT_FALSE(newEtag.isEmpty()) << c.name;
            latest = newEtag;
        }
    }
    // The end state on the server itself: the held card went with its current ETag, and the new
    // card is still there.
    EXPECT_TRUE(server->getCard(book.resolved(QUrl("held.vcf"))).isEmpty());
    EXPECT_TRUE(server->getCard(book.resolved(QUrl("new.vcf"))).contains("UID:new"));

    int writes = 0;  // with credentials: a client's first try goes without them
    for (const auto& seen : proxy->log()) {
        const bool write = seen.method == "PUT" || seen.method == "DELETE";
        // The && binds tighter than the ?:, so a request counts when it is a write and carries
        // credentials.
        writes += write && !seen.header("authorization").isEmpty() ? 1 : 0;
        if (seen.method == "PUT") {
            // Exactly one of the two.
            EXPECT_EQ(seen.header("if-match").isEmpty(), seen.header("if-none-match") == "*");
            EXPECT_EQ(seen.header("content-type"), "text/vcard; charset=utf-8");
        } else if (seen.method == "DELETE") {
            EXPECT_FALSE(seen.header("if-match").isEmpty());
        }
    }
    // Four PUTs and two DELETEs, one for each row. A write sent again after its 412 would raise
    // the number.
    EXPECT_EQ(writes, 6);
}

TEST_F(Writing, DigestAuthenticationOfTheProxyIsAnswered) {
    // The proxy asks its own user for Digest, and goes to Radicale with the server's user and
    // password. The two accounts differ, so a request that gets through must have answered the
    // proxy's challenge.
    FaultProxy digest(server->baseUrl(), QStringLiteral("digest-user"), QStringLiteral("d1g3st"),
                      server->user(), server->password());
    ASSERT_EQ(digest.startError(), QString());
    // The settings still say Basic, taken from the helper, so the client also has to find out that
    // Digest is wanted here.
    ServerSettings settings = settingsFor(digest.baseUrl(), *server);
    settings.user = QStringLiteral("digest-user");
    settings.password = QStringLiteral("d1g3st");
    CardDavClient client(settings);
    std::vector<cardsync::AddressBook> books;
    const Failure failure = client.discover(books);
    ASSERT_FALSE(failure) << describe(failure);
    QByteArray newEtag;
    EXPECT_FALSE(client.putCard(path("digest.vcf"), vcard("digest", "摘要"), {}, newEtag));

    settings.password = QStringLiteral("wrong");
    CardDavClient wrong(settings);
    EXPECT_EQ(wrong.discover(books).kind, FailureKind::credentials);
}

// The scheme the server asks for is learned from its first challenge; Basic, once known, goes
// with the request itself, so that a wrong password is one refused request.
TEST_F(Writing, TheSchemeIsLearnedFromTheFirstChallenge) {
    // Here the proxy takes the same user and password as Radicale. The two ways to the book then
    // differ in nothing but the scheme.
    FaultProxy digest(server->baseUrl(), server->user(), server->password(), server->user(),
                      server->password());
    ASSERT_EQ(digest.startError(), QString());
    struct Case {
        const char* name;
        QByteArray given;
        bool viaDigest;
        bool rightPassword;
        FailureKind expected;
        int requests;  // on the wire, the answered challenges counted
        QByteArray learned;
    };
    // With the scheme unknown, Basic costs two requests: one that is challenged and one with the
    // credentials. Once known it costs one, and a 401 to that one is final. Digest always needs a
    // challenge before it can answer, so even the known scheme with a wrong password takes two. A
    // refused password does not make the client forget the scheme.
    const Case cases[] = {
        {"unknown, Basic", "", false, true, FailureKind::none, 2, "basic"},
        {"known Basic", "basic", false, true, FailureKind::none, 1, "basic"},
        {"known Basic, wrong password", "basic", false, false, FailureKind::credentials, 1,
         "basic"},
        {"unknown, wrong password", "", false, false, FailureKind::credentials, 2, "basic"},
        // Qt shows no scheme with the challenge it answers: the first one is declined to be read,
        // and Qt's answer to Digest takes a challenge of its own.
        {"unknown, Digest", "", true, true, FailureKind::none, 3, "digest"},
        {"Basic kept, the server now asks for Digest", "basic", true, true, FailureKind::none, 3,
         "digest"},
        {"known Digest, wrong password", "digest", true, false, FailureKind::credentials, 2,
         "digest"},
    };
    for (const Case& c : cases) {
        const QUrl url = c.viaDigest ? digest.proxied(book) : book;
        ServerSettings settings = settingsFor(url, *server);
        settings.authScheme = c.given;
        if (!c.rightPassword) {
            settings.password = QStringLiteral("wrong");
        }
        // A new client for each row, so that its count starts from nothing and the scheme it knows
        // is the one the row gives.
        CardDavClient client(settings);
        const Failure failure = client.listCards(url, [](const auto&) {});
        EXPECT_EQ(failure.kind, c.expected) << c.name << ": " << describe(failure);
        EXPECT_EQ(client.requestCount(), c.requests) << c.name;
        EXPECT_EQ(client.authScheme(), c.learned) << c.name;
        // This holds for Basic, which needs no challenge. One more listing must add exactly one
        // request.
        if (!c.viaDigest && c.rightPassword) {
            // The next request of the session carries them from the start.
            EXPECT_FALSE(client.listCards(url, [](const auto&) {})) << c.name;
            EXPECT_EQ(client.requestCount(), c.requests + 1) << c.name;
        }
    }
}

// One fault on the request a call makes, and what the call then answers.
TEST_F(Writing, FaultsAreRetriedOrAnsweredAsTheyShouldBe) {
    // The book needs at least one card, because the listing rows below tell success from failure
    // by whether a card was given.
    server->putCard(book, "one.vcf", vcard("one", "一"));
    // The path ends in a slash, so its last section is empty and the one before it is the name:
    // "/u/book-1a2b/" gives "book-1a2b". The faults are bound to this name.
    const QString bookName = book.path().section('/', -2, -2);
    enum class Call { list, changes, put };
    // The number of requests tells how a fault was handled. 429, 500, 503 and a dropped connection
    // are tried again, up to four attempts in all: two 500s end well at the third, four end as a
    // failure. 507, 413, 415, 403 and unreadable XML are final after one. The 308 is followed,
    // which makes two.
    struct Case {
        const char* name;
        Fault fault;
        Call call;
        FailureKind expected;
        int requests;
        const char* text;  // the start of the failure's text
    } cases[] = {
        {"503 with Retry-After",
         Fault::answer(503, "PROPFIND", bookName).withHeader("Retry-After", "1"), Call::list,
         FailureKind::none, 2, ""},
        {"503 with Retry-After as a date",
         Fault::answer(503, "PROPFIND", bookName)
             .withHeader("Retry-After",
                         QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(1),
                                               QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))),
         Call::list, FailureKind::none, 2, ""},
        {"429", Fault::answer(429, "PUT", bookName), Call::put, FailureKind::none, 2, ""},
        {"308 for PROPFIND",
         Fault::answer(308, "PROPFIND", bookName).withHeader("Location", book.path()), Call::list,
         FailureKind::none, 2, ""},
        {"500 twice", Fault::answer(500, "REPORT", bookName).repeated(2), Call::changes,
         FailureKind::none, 3, ""},
        {"500 to the last attempt", Fault::answer(500, "REPORT", bookName).repeated(4),
         Call::changes, FailureKind::server, 4, "服务器出错。（HTTP 500 Internal Server Error）"},
        {"dropped mid-answer", Fault::dropMidBody("PROPFIND", bookName), Call::list,
         FailureKind::none, 2, ""},
        {"dropped mid-answer to the last attempt",
         Fault::dropMidBody("PROPFIND", bookName).repeated(4), Call::list, FailureKind::network, 4,
         "无法连接服务器：连接在回答的中途断了"},
        {"507", Fault::answer(507, "PUT", bookName), Call::put, FailureKind::server, 1,
         "服务器空间不足。（HTTP 507 Insufficient Storage）"},
        {"413", Fault::answer(413, "PUT", bookName), Call::put, FailureKind::refused, 1,
         "服务器拒绝了这张名片。（HTTP 413 "},
        {"415 with the server's reason",
         [&] {
             // The reason phrase is the server's own words on why it refused the card, and the
             // text expected below shows it to the user unchanged.
             Fault f = Fault::answer(415, "PUT", bookName);
             f.reason = QStringLiteral("Not A vCard");
             return f;
         }(),
         Call::put, FailureKind::refused, 1, "服务器拒绝了这张名片。（HTTP 415 Not A vCard）"},
        {"403", Fault::answer(403, "REPORT", bookName), Call::changes, FailureKind::refused, 1,
         "服务器拒绝了这个请求。（HTTP 403"},
        {"malformed multistatus", Fault::malformedMultistatus("PROPFIND", bookName), Call::list,
         FailureKind::malformed, 1, "服务器的回答无法读懂。"},
        {"malformed sync answer", Fault::malformedMultistatus("REPORT", bookName), Call::changes,
         FailureKind::malformed, 1, "服务器的回答无法读懂。"},
    };
    const QUrl viaProxy = proxy->proxied(book);
    int serial = 0;
    for (const Case& c : cases) {
        // Faults that an earlier row did not use up would otherwise strike the request of this
        // one.
        proxy->clearFaults();
        proxy->queue(c.fault);
        CardDavClient client(settingsFor(proxy->baseUrl(), *server));
        int listed = 0;
        Failure failure;
        cardsync::Changes changes;
        bool invalid = false;
        QByteArray etag;
        switch (c.call) {
            case Call::list:
                failure = client.listCards(viaProxy, [&](const auto&) { ++listed; });
                // Cards are given exactly when the call succeeds. An answer that breaks off or
                // cannot be read must hand over none, not even those before the break.
                EXPECT_EQ(listed == 0, bool(failure)) << c.name;
                break;
            case Call::changes:
                failure = client.changesSince(viaProxy, {}, changes, invalid);
                break;
            case Call::put:
                // Each put goes to a name of its own, f1.vcf, f2.vcf and so on. The empty ETag
                // asks for a new card, and a name already taken would fail as a precondition
                // instead of showing the fault.
                failure = client.putCard(path(QStringLiteral("f%1.vcf").arg(++serial)),
                                         vcard("f", "故障"), {}, etag);
                break;
        }
        EXPECT_EQ(failure.kind, c.expected) << c.name << ": " << describe(failure);
        EXPECT_EQ(client.requestCount(), c.requests) << c.name;
        if (c.expected == FailureKind::none) {
            EXPECT_TRUE(failure.text.isEmpty()) << c.name;
        } else {
            EXPECT_TRUE(failure.text.startsWith(QString::fromUtf8(c.text)))
                << c.name << ": " << describe(failure);
        }
    }
}

// A card with a control character makes the whole multiget unreadable XML: the batch is asked
// for again in halves, and only that card is refused.
TEST_F(Writing, AnUnreadableCardIsAskedForInHalvesAndRefusedAlone) {
    // The names run from 名0 to 名7, so the text that is replaced below occurs in one card, c5.
    std::vector<QString> hrefs;
    for (int k = 0; k < 8; ++k) {
        const QString name = QStringLiteral("c%1.vcf").arg(k);
        server->putCard(book, name,
                        vcard(QStringLiteral("c%1").arg(k), QStringLiteral("名%1").arg(k)));
        hrefs.push_back(path(name));
    }
    proxy->clearFaults();
    // XML 1.0 does not allow the character U+0001, so every answer that contains c5 is broken as a
    // whole. The rewrite is repeated well beyond the seven requests expected, so that it still
    // applies when c5 is asked for alone.
    proxy->queue(
        Fault::rewrite("REPORT", book.path(), QByteArray("FN:名5"), QByteArray("FN:名5\x01"))
            .repeated(20));
    CardDavClient client(settingsFor(proxy->baseUrl(), *server));
    std::vector<cardsync::FetchedCard> cards;
    const Failure failure = client.fetchCards(proxy->proxied(book), hrefs, cards);
    // The proxy is the suite's, and the repeats that were not used would reach the tests after
    // this one.
    proxy->clearFaults();
    ASSERT_FALSE(failure) << describe(failure);
    ASSERT_EQ(cards.size(), 8u);
    for (const auto& card : cards) {
        const bool bad = card.href == path("c5.vcf");
        EXPECT_EQ(card.unreadable, bad) << card.href.toStdString();
        // The refused card comes with neither text nor ETag, so nothing of it can be stored by
        // mistake. For the other seven at least one of the two must be there.
        EXPECT_EQ(card.vcard.isEmpty() && card.etag.isEmpty(), bad) << card.href.toStdString();
    }
    // 8, then 4 and 4, 2 and 2, 1 and 1: two requests a halving on the way to the card.
    EXPECT_EQ(client.requestCount(), 7);
}

// Answers no Radicale gives, canned in the proxy: what a conforming server may write.
TEST_F(Writing, MultistatusIsReadByNamespaceAndResolvedToPaths) {
    const QString p = book.path();
    // Scheme, host and port without a path or a final slash, so that the absolute href below is
    // this followed directly by the book's path.
    const QString origin = proxy->baseUrl().toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    Fault listing = Fault::answer(207, "PROPFIND", book.path());
    // Four answers: the collection itself, which must be left out; an absolute href with a
    // property of another namespace; a relative one under another prefix; and one whose ETag was
    // not found. arg fills the two lowest markers, %1 and %2. The %7e and %20 of the hrefs look
    // like markers to it too, and stay because no third argument is given.
    listing.body = QStringLiteral(
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                       "<multistatus xmlns=\"DAV:\" xmlns:x=\"urn:example:other\">"
                       "<x:note>ignored<x:deep/></x:note>"
                       "<response><href>%1</href><propstat><prop><resourcetype><collection/>"
                       "</resourcetype><getetag>\"col\"</getetag></prop>"
                       "<status>HTTP/1.1 200 OK</status></propstat></response>"
                       "<response><href>%2%1%E5%BC%A0%7e.vcf</href>"
                       "<propstat><prop><x:color>red</x:color><getetag>W/\"1\"</getetag></prop>"
                       "<status>HTTP/1.1 200 OK</status></propstat>"
                       "<propstat><prop><resourcetype/></prop>"
                       "<status>HTTP/1.1 404 Not Found</status></propstat></response>"
                       "<D:response xmlns:D=\"DAV:\"><D:href>b%20c.vcf</D:href><D:propstat>"
                       "<D:prop><D:getetag>\"2\"</D:getetag></D:prop>"
                       "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                       "<response><href>no-etag.vcf</href><propstat><prop><getetag>\"3\"</getetag>"
                       "</prop><status>HTTP/1.1 404 Not Found</status></propstat></response>"
                       "</multistatus>")
                       .arg(p, origin)
                       .toUtf8();
    listing.withHeader("Content-Type", "application/xml; charset=utf-8");
    proxy->clearFaults();
    proxy->queue(listing);
    CardDavClient client(settingsFor(proxy->baseUrl(), *server));
    const QUrl viaProxy = proxy->proxied(book);
    std::map<QString, QByteArray> seen;
    Failure failure =
        client.listCards(viaProxy, [&](const cardsync::CardVersion& v) { seen[v.href] = v.etag; });
    ASSERT_FALSE(failure) << describe(failure);
    // A prop in a 404 propstat is left out, not the card: without an ETag it is fetched.
    const std::map<QString, QByteArray> expected{
        {p + "%E5%BC%A0~.vcf", "W/\"1\""}, {p + "b%20c.vcf", "\"2\""}, {p + "no-etag.vcf", ""}};
    EXPECT_EQ(seen, expected);

    // A truncated sync answer is followed up with its token; the later round wins.
    auto syncAnswer = [&](const QString& responses, const char* token) {
        Fault f = Fault::answer(207, "REPORT", book.path());
        f.body = (QStringLiteral("<d:multistatus xmlns:d=\"DAV:\">") + responses +
                  QStringLiteral("<d:sync-token>%1</d:sync-token></d:multistatus>").arg(token))
                     .toUtf8();
        return f;
    };
    // A card that was added or changed: its ETag stands in a propstat with status 200.
    auto member = [&](const char* name, const char* etag) {
        return QStringLiteral(
                   "<d:response><d:href>%1%2</d:href><d:propstat><d:prop><d:getetag>%3"
                   "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                   "</d:propstat></d:response>")
            .arg(p, QLatin1String(name), QLatin1String(etag));
    };
    // A removed card has the 404 directly in its response, with no propstat. In the listing above,
    // a 404 inside a propstat spoke of a property and left the card in place.
    auto gone = [&](const char* name) {
        return QStringLiteral(
                   "<d:response><d:href>%1%2</d:href><d:status>HTTP/1.1 404 Not Found"
                   "</d:status></d:response>")
            .arg(p, QLatin1String(name));
    };
    // The 507 stands against the collection's own href. That is how a server says its list of
    // changes is cut short, and it is not an error of a card.
    const QString truncated = QStringLiteral(
                                  "<d:response><d:href>%1</d:href><d:status>HTTP/1.1 507 "
                                  "Insufficient Storage</d:status></d:response>")
                                  .arg(p);
    proxy->queue(
        syncAnswer(member("a.vcf", "\"a1\"") + member("b.vcf", "\"b1\"") + truncated, "t1"));
    // The second round, answered with token t2. It reports b as removed, although the first round
    // gave it as changed.
    proxy->queue(syncAnswer(gone("b.vcf") + member("c.vcf", "\"c1\""), "t2"));
    cardsync::Changes changes;
    bool invalid = false;
    failure = client.changesSince(viaProxy, {}, changes, invalid);
    ASSERT_FALSE(failure) << describe(failure);
    // Of a, b and c, b has moved from changed to removed, since one card in both lists could be
    // fetched after it is gone. ASSERT guards the two indexed lines below.
    ASSERT_EQ(changes.changed.size(), 2u);
    EXPECT_EQ(changes.changed[0].href, p + "a.vcf");
    EXPECT_EQ(changes.changed[1].href, p + "c.vcf");
    EXPECT_EQ(changes.removed, std::vector<QString>{p + "b.vcf"});
    // The token kept is the last round's. With t1 the next sync would be told of b and c again.
    EXPECT_EQ(changes.newToken, "t2");

    // Documents that are not a whole multistatus give no cards at all.
    for (const char* body :
         {"<html><body>Login</body></html>",
          "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a.vcf</d:href></d:response>",
          "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat/></d:response></d:multistatus>",
          "<multistatus><response><href>/a.vcf</href></response></multistatus>"}) {
        Fault bad = Fault::answer(207, "PROPFIND", book.path());
        bad.body = body;
        proxy->clearFaults();
        proxy->queue(bad);
        int given = 0;
        EXPECT_EQ(client.listCards(viaProxy, [&](const auto&) { ++given; }).kind,
                  FailureKind::malformed)
            << body;
        // The second document names a card before it breaks off. For none to be given, the client
        // has to hold cards back until the document has been read to its end.
        EXPECT_EQ(given, 0) << body;
    }
}

// A password beyond ASCII goes as UTF-8, by Basic to Radicale and by Digest to the proxy.
TEST(Credentials, APasswordInChineseIsSentAsUtf8) {
    const QString password = QStringLiteral("密码-é");
    // This test needs a server with a password of its own, so it does not share the suite's.
    RadicaleServer server(Transport::plain, password);
    ASSERT_EQ(server.startError(), QString());
    const QUrl book = server.makeAddressBook(QStringLiteral("utf8"));
    ASSERT_TRUE(book.isValid());
    // The proxy checks the same password by Digest, where it goes into a hash. Bytes in another
    // encoding would give another hash and a refusal, just as they would with Basic.
    FaultProxy digest(server.baseUrl(), server.user(), password, server.user(), password);
    ASSERT_EQ(digest.startError(), QString());
    // Both URLs start out with Basic as the known scheme, so on the way through the proxy the
    // client first has to learn Digest.
    for (const QUrl& url : {book, digest.proxied(book)}) {
        CardDavClient client(settingsFor(url, server));
        std::vector<cardsync::AddressBook> books;
        const Failure failure = client.discover(books);
        EXPECT_FALSE(failure) << url.toString().toStdString() << ": " << describe(failure);
    }
}

// TLS with a self-signed certificate: refused unless pinned.
TEST(Tls, ASelfSignedCertificateIsTakenOnlyWhenPinned) {
    RadicaleServer server(Transport::tls);
    ASSERT_EQ(server.startError(), QString());
    const QUrl book = server.makeAddressBook(QStringLiteral("tls"));
    ASSERT_TRUE(book.isValid());
    QString withColons;
    // The fingerprint is split into pairs of hex digits with a colon before each but the first:
    // "ab12" becomes "ab:12". This is the form in which many tools show it, and a pin pasted that
    // way must work.
    for (int i = 0; i < server.certificateSha256().size(); i += 2) {
        withColons += (i ? QStringLiteral(":") : QString()) + server.certificateSha256().mid(i, 2);
    }
    // A well-formed SHA-256 in hex that belongs to no certificate here, so the row fails on the
    // comparison and not on the pin's form.
    const QString other =
        QCryptographicHash::hash("another certificate", QCryptographicHash::Sha256).toHex();
    struct Case {
        const char* name;
        QString pin;
        FailureKind expected;
    } cases[] = {
        {"no pin", {}, FailureKind::certificate},
        {"the right pin, upper case with colons", withColons.toUpper(), FailureKind::none},
        {"another certificate's pin", other, FailureKind::certificate},
    };
    for (const Case& c : cases) {
        ServerSettings settings = settingsFor(server.baseUrl(), server);
        // An empty pin leaves the ordinary check of the certificate in force, which a self-signed
        // one does not pass.
        settings.pinnedCertificate = c.pin;
        CardDavClient client(settings);
        std::vector<cardsync::AddressBook> books;
        const Failure failure = client.discover(books);
        EXPECT_EQ(failure.kind, c.expected) << c.name << ": " << describe(failure);
        if (c.expected == FailureKind::certificate) {
            EXPECT_TRUE(failure.text.startsWith(QStringLiteral("服务器的证书不可信：")))
                << describe(failure);
            // A bad certificate will not become good by asking again, so the call ends after the
            // first attempt.
            EXPECT_EQ(client.requestCount(), 1) << c.name;
        } else {
            // The server is this test's own and holds one book, so the number can be checked here,
            // unlike in the discovery tests above.
            ASSERT_EQ(books.size(), 1u) << c.name;
            EXPECT_EQ(books.front().url.path(), book.path());
            QByteArray etag;
            // The pin has to hold for writing too, and not just for the requests of discovery.
            EXPECT_FALSE(client.putCard(book.path() + "t.vcf", vcard("t", "密"), {}, etag));
        }
    }
}

}  // namespace
