// Faults between the program and the server, through the tests' fault-injecting proxy: every
// sync that meets one keeps what it finished, the next one finishes the work, and nothing is
// lost or doubled. Digest authentication through the proxy, TLS with a pinned certificate. A
// server that points elsewhere gets the password nowhere but at the address given.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "contacts/record_sync.h"
#include "sync/answer_limits.h"
#include "sync/sync_setup.h"
#include "sync/url_origin.h"
#include "tests/sync/origin_cases.h"
#include "tests/sync/proxied_sync.h"
#include "tests/sync_support/fault_proxy.h"

namespace synctest {
namespace {

// One row of the parameterised test below. The name becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct FaultCase {
    const char* name;
    Fault fault;
    bool stops;  // the first sync reports a failure
};

class SyncFaultTest : public ProxiedSyncTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SyncFaultTest, TheNextSyncFinishesTheWork) {
    const FaultCase& fault = GetParam();
    // Makes three cards on each side with different names, 本地0 to 本地2 here and 手机0 to 手机2 there,
    // so no conflict can arise.
    for (int k = 0; k < 3; ++k) {
        addLocal("本地" + std::to_string(k), std::to_string(100 + k));
        const std::string uid = "p-" + std::to_string(k);
        phonePut(uid, phoneCard(uid, "手机" + std::to_string(k), std::to_string(200 + k)));
    }
    proxy_->queue(fault.fault);
    const cardsync::SyncReport first = sync();
    // A fault that a retry overcomes must leave no failure in the report; the others must stop
    // this sync with a text.
    EXPECT_EQ(static_cast<bool>(first.failure), fault.stops) << first.failure.text.toStdString();
    if (fault.stops) {
        EXPECT_FALSE(first.failure.text.isEmpty());
    }
    // Drops what is left of a repeated fault, so the second sync meets a server that answers
    // normally.
    proxy_->clearFaults();
    const cardsync::SyncReport second = sync();
    EXPECT_FALSE(second.failure) << second.failure.text.toStdString();

    const auto local = localCards();
    const auto there = serverCards();
    // Three cards from each side make six. Fewer would mean a loss and more a doubling, which
    // listHrefs also shows for the server's files themselves.
    EXPECT_EQ(local.size(), 6u);
    EXPECT_EQ(there.size(), 6u);
    EXPECT_EQ(server().listHrefs(book_).size(), 6u);
    for (const auto& [name, fields] : local) {
        ASSERT_TRUE(there.count(name)) << name;
        EXPECT_EQ(there.at(name).fields, fields) << name;
    }
    // The log covers both syncs, so a write repeated after a fault is checked too.
    expectEveryWriteConditional();
    // With both sides equal a third sync has nothing to move; a count above 0 would mean that the
    // second left its state unfinished.
    const cardsync::SyncReport idle = sync();
    EXPECT_EQ(idle.uploaded + idle.downloaded + idle.deleted, 0);
}

// A single 500, 503 or dropped answer is expected to be retried within the same sync, while
// repeated(20) is there to outlast the retries. The answers 507, 413, 415 and 403 are given
// without repeated and still have to end in a failure, so a retry must not hide them.
INSTANTIATE_TEST_SUITE_P(
    Faults, SyncFaultTest,
    ::testing::Values(FaultCase{"error500OnceIsRetried", Fault::answer(500, "REPORT"), false},
                      FaultCase{"busy503WithRetryAfterIsRetried",
                                Fault::answer(503, "PUT").withHeader("Retry-After", "1"), false},
                      FaultCase{"droppedMidResponseIsRetried", Fault::dropMidBody("REPORT"), false},
                      FaultCase{"error500EveryTimeStops", Fault::answer(500, "PUT").repeated(20),
                                true},
                      FaultCase{"insufficientStorageStops", Fault::answer(507, "PUT"), true},
                      FaultCase{"malformedMultistatusStops",
                                Fault::malformedMultistatus("REPORT").repeated(20), true},
                      FaultCase{"cardTooLargeIsRefused", Fault::answer(413, "PUT"), true},
                      FaultCase{"unsupportedCardIsRefused", Fault::answer(415, "PUT"), true},
                      FaultCase{"forbiddenCardIsRefused", Fault::answer(403, "PUT").at(2), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A token the server no longer knows (RFC 6578's valid-sync-token): the whole collection is
// compared again, so that what it deleted meanwhile is deleted here too.
TEST_F(ProxiedSyncTest, AForgottenTokenStillBringsTheDeletions) {
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    phonePut("p-2", phoneCard("p-2", "赵六", "200"));
    // Brings both cards here, so that the deletion on the server has a local record to reach.
    sync();
    phoneDelete("p-2");
    // A 403 by itself would be a plain refusal. The valid-sync-token element in the body is what
    // marks it as a forgotten token, so the sync must read the body before it gives up.
    Fault forgotten = Fault::answer(403, "REPORT");
    forgotten.headers.push_back({"Content-Type", "application/xml; charset=utf-8"});
    forgotten.body =
        "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\"><D:valid-sync-token/></D:error>";
    proxy_->queue(forgotten);
    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    // The one deletion is p-2's, found by comparing the collection, since the token could not tell
    // of it.
    EXPECT_EQ(report.deleted, 1);
    const auto local = localCards();
    EXPECT_EQ(local.size(), 1u);
    EXPECT_EQ(local.count("王五"), 1u);
}

// Uploads answered without an ETag, and the GET for it failing: the cards stay linked and the
// sync goes on with the others. The next sync compares instead of sending them again, takes the
// phone's change made meanwhile and sends the edit made here, over the server's ETag.
TEST_F(ProxiedSyncTest, AnUploadWhoseEtagCannotBeFetchedStaysLinked) {
    for (const char* name : {"甲", "乙", "丙"}) {
        addLocal(name, "100");
    }
    proxy_->queue(Fault::rewrite("PUT", {}, {}, {}).withHeader("ETag", "").repeated(3));
    proxy_->queue(Fault::answer(500, "GET").repeated(100));
    const cardsync::SyncReport first = sync();
    EXPECT_FALSE(first.failure) << first.failure.text.toStdString();
    EXPECT_EQ(first.uploaded, 3);
    ASSERT_EQ(first.notes.size(), 3u);
    for (const std::string& note : first.notes) {
        EXPECT_NE(note.find("没能向服务器问到它的 ETag"), std::string::npos) << note;
    }
    ASSERT_EQ(server().listHrefs(book_).size(), 3u);
    proxy_->clearFaults();
    proxy_->clearLog();

    const std::string uid = serverCards().at("乙").uid;
    phonePut(uid, phoneCard(uid, "乙", "手机-200"));
    editLocal("丙", 4, "本地的地址");
    const cardsync::SyncReport second = sync();
    EXPECT_FALSE(second.failure) << second.failure.text.toStdString();
    EXPECT_EQ(second.uploaded, 1);
    int puts = 0;
    for (const SeenRequest& request : proxy_->log()) {
        puts += request.method == "PUT" ? 1 : 0;
    }
    EXPECT_EQ(puts, 1);
    expectEveryWriteConditional();
    const auto local = expectBothSidesHold(3);
    EXPECT_EQ(local.at("乙")[5], "手机-200");
    EXPECT_EQ(local.at("丙")[3], "本地的地址");
    const cardsync::SyncReport idle = sync();
    EXPECT_EQ(idle.uploaded + idle.downloaded + idle.deleted, 0);
}

// Hostile answers, made by the proxy as it sends them, against small bounds: each ends the sync
// with its cause, at once and not asked again, before anything is applied either way; the next
// honest sync does the work.
struct HostileCase {
    const char* name;
    std::vector<Fault> faults;
    const char* cause;   // how the failure begins
    const char* method;  // the request the hostile answers came to
    int sent = 1;        // how many times: a bound passed is not asked again
};

const QByteArray multistatus = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
const QByteArray entry =
    "<d:response><d:href>/x/{n}.vcf</d:href><d:propstat><d:prop><d:getetag>\"{n}\"</d:getetag>"
    "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
const QByteArray filler = "<d:x>filler, filler, filler</d:x>\n";
const char* const tooLarge = "服务器的回答太大";
// A round of a truncated sync-collection: entries (cards of the book named with `prefix`), then
// the collection's own 507 and the token of the next round.
Fault truncatedRound(const char* prefix, int entries, const char* token) {
    QByteArray numbered = entry;
    numbered.replace("/x/", prefix);
    return Fault::generated(207, "REPORT", multistatus, numbered, entries,
                            "<d:response><d:href>./</d:href><d:status>HTTP/1.1 507 Insufficient "
                            "Storage</d:status></d:response><d:sync-token>" +
                                QByteArray(token) + "</d:sync-token></d:multistatus>");
}

cardsync::AnswerLimits smallLimits() {
    cardsync::AnswerLimits limits;
    limits.memoryBytes = 256 << 10;
    limits.spoolBytes = 2 << 20;
    limits.cardBytes = 16 << 10;
    limits.heldCardBytes = 40 << 10;
    limits.textBytes = 4 << 10;
    limits.entries = 1000;
    limits.progressWindowMs = 2000;
    return limits;
}

class HostileAnswerTest : public ProxiedSyncTest,
                          public ::testing::WithParamInterface<HostileCase> {
  protected:
    void SetUp() override {
        ProxiedSyncTest::SetUp();
        cardsync::setAnswerLimitsForTesting(smallLimits());
    }
    void TearDown() override {
        cardsync::setAnswerLimitsForTesting({});
        ProxiedSyncTest::TearDown();
    }
};

TEST_P(HostileAnswerTest, EndsWithItsCauseAndNothingHalfApplied) {
    const HostileCase& hostile = GetParam();
    for (int k = 0; k < 3; ++k) {
        addLocal("本地" + std::to_string(k));
        const std::string uid = "p-" + std::to_string(k);
        phonePut(uid, phoneCard(uid, "手机" + std::to_string(k), std::to_string(200 + k)));
    }
    for (const Fault& fault : hostile.faults) {
        proxy_->queue(fault);
    }
    proxy_->clearLog();
    const cardsync::SyncReport first = sync();
    EXPECT_TRUE(first.failure.text.startsWith(QString::fromUtf8(hostile.cause)))
        << first.failure.text.toStdString();
    EXPECT_EQ(first.uploaded + first.downloaded + first.deleted, 0);
    EXPECT_EQ(localCards().size(), 3u);
    EXPECT_EQ(server().listHrefs(book_).size(), 3u);
    int sent = 0;
    for (const SeenRequest& request : proxy_->log()) {
        sent += request.method == QLatin1String(hostile.method) &&
                !request.header("authorization").isEmpty();
    }
    EXPECT_EQ(sent, hostile.sent);

    proxy_->clearFaults();
    const cardsync::SyncReport second = sync();
    EXPECT_FALSE(second.failure) << second.failure.text.toStdString();
    EXPECT_EQ(localCards().size(), 6u);
    EXPECT_EQ(server().listHrefs(book_).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, HostileAnswerTest,
    ::testing::Values(
        HostileCase{"endlessChunkedReport",
                    {Fault::generated(207, "REPORT", multistatus, filler)},
                    tooLarge,
                    "REPORT"},
        HostileCase{
            "hugeMultistatus",
            {Fault::generated(207, "REPORT", multistatus, filler, 300'000, "</d:multistatus>")},
            tooLarge,
            "REPORT"},
        HostileCase{"endlessListing",
                    {Fault::answer(403, "REPORT").repeated(20),
                     Fault::generated(207, "PROPFIND", multistatus, entry)},
                    tooLarge,
                    "PROPFIND"},
        HostileCase{"twoHundredThousandHrefs",
                    {Fault::generated(207, "REPORT", multistatus, entry, 200'000,
                                      "<d:sync-token>t</d:sync-token></d:multistatus>")},
                    tooLarge,
                    "REPORT"},
        HostileCase{"deepNesting",
                    {Fault::generated(207, "REPORT", multistatus, "<d:x>", 1'000'000)},
                    tooLarge,
                    "REPORT"},
        HostileCase{"endlessText",
                    {Fault::generated(207, "REPORT", multistatus + "<d:sync-token>", "t")},
                    tooLarge,
                    "REPORT"},
        HostileCase{"trickle",
                    {Fault::generated(207, "REPORT", multistatus, " ").every(500)},
                    "服务器的回答太慢",
                    "REPORT"},
        HostileCase{"truncatedRoundsOverTheEntries",
                    {truncatedRound("x-", 600, "t1"), truncatedRound("y-", 600, "t2")},
                    tooLarge,
                    "REPORT",
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

// The one-card bound: a card over it is left alone with a note, the others come; cards within it
// but too many together for one multiget come in smaller ones.
TEST_F(HostileAnswerTest, ACardOverItsBoundIsLeftAloneWithANote) {
    phonePut("big", phoneCard("big", "大", std::string(20 << 10, '9')));
    for (int k = 0; k < 4; ++k) {
        const std::string uid = "p-" + std::to_string(k);
        phonePut(uid, phoneCard(uid, "手机" + std::to_string(k), std::string(12 << 10, '1')));
    }
    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    EXPECT_EQ(report.downloaded, 4);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes.front().find("big.vcf"), std::string::npos) << report.notes.front();
    EXPECT_NE(report.notes.front().find(tooLarge), std::string::npos) << report.notes.front();
    EXPECT_EQ(localCards().size(), 4u);
}

// The same when the card over its bound is one the sync must read to write: a deletion here of a
// card the phone has since made too large leaves it, with a note, and the sync goes on.
TEST_F(HostileAnswerTest, ACardOverItsBoundAtADeletionIsLeftAloneWithANote) {
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    phonePut("p-2", phoneCard("p-2", "赵六", "200"));
    ASSERT_FALSE(sync().failure);
    deleteLocal("王五");
    phonePut("p-1", phoneCard("p-1", "王五", std::string(20 << 10, '9')));
    addLocal("本地");
    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    EXPECT_EQ(report.uploaded, 1);
    ASSERT_FALSE(report.notes.empty());
    for (const std::string& note : report.notes) {
        EXPECT_NE(note.find("p-1.vcf"), std::string::npos) << note;
    }
    EXPECT_EQ(server().listHrefs(book_).size(), 3u);
}

// An answer that keeps coming, slowly but more than the least in each window, is never cut.
TEST_F(HostileAnswerTest, ASlowAnswerThatKeepsMovingIsNotCut) {
    proxy_->queue(Fault::generated(207, "REPORT", multistatus,
                                   "<!--" + QByteArray(1500, '-').replace("--", "- ") + "-->\n", 12,
                                   "<d:sync-token>slow</d:sync-token></d:multistatus>")
                      .every(500));
    QElapsedTimer clock;
    clock.start();
    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    EXPECT_GT(clock.elapsed(), 3 * smallLimits().progressWindowMs / 2);
}

// An idle sync is one request, with the credentials, on a server with sync-collection and on
// one without it (the proxy refusing every REPORT that carries credentials, as such a server
// would: so no card is to be fetched here); the report is not asked for again, and a wrong
// password is still refused.
class IdleSyncTest : public ProxiedSyncTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IdleSyncTest, AnIdleSyncIsOneRequestWithTheCredentials) {
    const bool withoutReport = GetParam();
    if (withoutReport) {
        proxy_->queue(Fault::answer(403, "REPORT").repeated(1000));
    }
    addLocal("张三");
    const cardsync::SyncReport first = sync();
    ASSERT_FALSE(first.failure) << first.failure.text.toStdString();
    EXPECT_EQ(first.uploaded, 1);
    // The first challenge alone goes unanswered: it tells the scheme.
    int bare = 0;
    for (const SeenRequest& request : proxy_->log()) {
        bare += request.authorized ? 0 : 1;
    }
    EXPECT_EQ(bare, 1);

    for (int round = 0; round < 2; ++round) {
        proxy_->clearLog();
        const cardsync::SyncReport idle = sync();
        EXPECT_FALSE(idle.failure) << idle.failure.text.toStdString();
        EXPECT_EQ(idle.uploaded + idle.downloaded + idle.deleted, 0);
        EXPECT_EQ(idle.requests, 1);
        const auto log = proxy_->log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].authorized);
        EXPECT_EQ(log[0].method, withoutReport ? "PROPFIND" : "REPORT");
    }

    proxy_->clearLog();
    password_ = QStringLiteral("wrong");
    EXPECT_EQ(sync().failure.kind, cardsync::FailureKind::credentials);
    EXPECT_EQ(proxy_->log().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, IdleSyncTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "withoutSyncCollection" : "withSyncCollection");
});

// These tests bring their own proxy or server, so they start from the plain fixture.
class SyncTransportTest : public SyncFixture {};

TEST_F(SyncTransportTest, DigestAuthenticationThroughTheProxy) {
    FaultProxy proxy(server().baseUrl(), server().user(), QStringLiteral("摘要-pw"),
                     server().user(), server().password());
    ASSERT_TRUE(proxy.startError().isEmpty()) << proxy.startError().toStdString();
    useUrl(proxy.proxied(book_));
    password_ = QStringLiteral("摘要-pw");
    addLocal("张三");
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    EXPECT_EQ(report.uploaded, 1);
    EXPECT_EQ(report.downloaded, 1);
    // Without the server's nonce kept, a session's first request meets a challenge (which the
    // proxy answers before its log).
    EXPECT_EQ(sync().requests, 2);
    password_ = QStringLiteral("wrong");
    EXPECT_EQ(sync().failure.kind, cardsync::FailureKind::credentials);
}

// A self-signed server is accepted only by its pinned certificate.
TEST_F(SyncTransportTest, TlsTakesOnlyThePinnedCertificate) {
    RadicaleServer tls(Transport::tls);
    ASSERT_TRUE(tls.startError().isEmpty()) << tls.startError().toStdString();
    const QUrl book = tls.makeAddressBook(QStringLiteral("contacts"));
    // useUrl goes on writing the shared server's user name, so just the password is switched; the
    // last sync works because both servers know that user.
    password_ = tls.password();
    addLocal("张三");
    // Three accounts follow for the same book: without a pin, with a pin that does not match, and
    // with the server's own fingerprint.
    useUrl(book);
    EXPECT_EQ(sync().failure.kind, cardsync::FailureKind::certificate);
    useUrl(book, std::string(64, '0'));
    EXPECT_EQ(sync().failure.kind, cardsync::FailureKind::certificate);
    useUrl(book, tls.certificateSha256().toStdString());
    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    // The card waited through both refused syncs and is uploaded once, as the server's single file
    // confirms.
    EXPECT_EQ(report.uploaded, 1);
    EXPECT_EQ(tls.listHrefs(book).size(), 1u);
}

// The address given is a proxy of its own in front of the suite's Radicale; the other address
// is a second one on another port, in front of the same Radicale, so that whatever reached it
// would work, and its log shows that nothing did.
class OriginTest : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        other_ = std::make_unique<FaultProxy>(server().baseUrl());
        ASSERT_TRUE(other_->startError().isEmpty()) << other_->startError().toStdString();
    }
    void TearDown() override {
        given_.reset();
        other_.reset();
        SyncFixture::TearDown();
    }

    void startGiven(const OriginCase& c) {
        given_ = std::make_unique<FaultProxy>(server().baseUrl(), givenTransport(c));
        ASSERT_TRUE(given_->startError().isEmpty()) << given_->startError().toStdString();
    }

    cardsync::SetupRequest setupRequest(const QString& url) const {
        return {url.toStdString(), server().user().toStdString(), password_.toStdString(),
                given_ ? given_->certificateSha256().toStdString() : std::string(), 15};
    }

    std::unique_ptr<FaultProxy> other_;
    std::unique_ptr<FaultProxy> given_;
};

class SetupOriginTest : public OriginTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(SetupOriginTest, ThePasswordGoesOnlyToTheAddressGiven) {
    const OriginCase& c = GetParam();
    startGiven(c);
    const Lead lead = leadFor(c, given_->baseUrl(), other_->baseUrl(), {}, server().user());
    given_->queue(lead.fault);
    std::vector<cardsync::AddressBook> books;
    const cardsync::Failure failure =
        cardsync::findAddressBooks(setupRequest(given_->baseUrl().toString()), books);
    if (c.followed) {
        ASSERT_FALSE(failure) << failure.text.toStdString();
        const bool found = std::any_of(books.begin(), books.end(), [&](const auto& book) {
            return book.url == given_->proxied(book_);
        });
        EXPECT_TRUE(found);
    } else {
        EXPECT_EQ(failure.kind, cardsync::FailureKind::elsewhere);
        EXPECT_EQ(failure.text.toStdString(), elsewhereText(lead.to));
    }
    expectNothingReached(*other_);
}

INSTANTIATE_TEST_SUITE_P(Leads, SetupOriginTest, ::testing::ValuesIn(setupOriginCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class SyncOriginTest : public OriginTest, public ::testing::WithParamInterface<OriginCase> {};

// Sent elsewhere, a card waits for the next sync (a listing, the whole sync) and the report says
// why; the account keeps its address.
TEST_P(SyncOriginTest, WhatIsSentElsewhereWaitsForTheNextSync) {
    const OriginCase& c = GetParam();
    startGiven(c);
    const QUrl given = given_->proxied(book_);
    useUrl(given, given_->certificateSha256().toStdString());
    addLocal("张三", "100");
    phonePut("p-1", phoneCard("p-1", "王五", "200"));
    const Lead lead =
        leadFor(c, given_->baseUrl(), other_->baseUrl(), book_.path(), server().user());
    given_->queue(lead.fault);

    const cardsync::SyncReport first = sync();
    if (c.followed) {
        EXPECT_FALSE(first.failure) << first.failure.text.toStdString();
        EXPECT_EQ(first.uploaded, 1);
    } else {
        EXPECT_EQ(first.failure.kind, cardsync::FailureKind::elsewhere);
        EXPECT_EQ(first.failure.text.toStdString(), elsewhereText(lead.to));
        EXPECT_EQ(first.uploaded, 0);
        if (std::string(c.method) == "PUT") {
            ASSERT_EQ(first.notes.size(), 1u);
            EXPECT_EQ(first.notes[0], "“张三” 没有上传，留到下次同步：" + elsewhereText(lead.to));
        }
    }
    expectNothingReached(*other_);

    given_->clearFaults();
    const cardsync::SyncReport second = sync();
    EXPECT_FALSE(second.failure) << second.failure.text.toStdString();
    EXPECT_EQ(localCards().size(), 2u);
    EXPECT_EQ(serverCards().size(), 2u);
    contacts::SyncAccount account;
    ASSERT_TRUE(contacts::RecordSync(engine_).readAccount(account));
    EXPECT_EQ(account.url, given.toString().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Leads, SyncOriginTest, ::testing::ValuesIn(syncOriginCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A user or password written into the address goes nowhere, and is not repeated back.
TEST_F(OriginTest, AnAddressWithCredentialsIsRefusedUnsent) {
    const QString port = QString::number(other_->baseUrl().port());
    for (const QString& address :
         {"http://lin:秘密-pw@127.0.0.1:" + port + "/", "http://lin@127.0.0.1:" + port + "/dav/",
          "lin:秘密-pw@127.0.0.1:" + port, QStringLiteral("ftp://lin:秘密-pw@127.0.0.1/")}) {
        std::vector<cardsync::AddressBook> books;
        const cardsync::Failure failure = cardsync::findAddressBooks(setupRequest(address), books);
        EXPECT_EQ(failure.kind, cardsync::FailureKind::insecure) << address.toStdString();
        EXPECT_TRUE(failure.text.startsWith("地址里不能写用户名或密码"))
            << failure.text.toStdString();
        EXPECT_FALSE(failure.text.contains("秘密")) << failure.text.toStdString();
    }
    expectNothingReached(*other_);
}

}  // namespace
}  // namespace synctest
