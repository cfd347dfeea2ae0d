// Faults between the program and the server, through the tests' fault-injecting proxy: every
// sync that meets one keeps what it finished, the next one finishes the work, and nothing is
// lost or doubled. Digest authentication through the proxy, TLS with a pinned certificate.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "sync/answer_limits.h"
#include "tests/sync/sync_fixture.h"
#include "tests/sync_support/fault_proxy.h"

namespace synctest {
namespace {

struct FaultCase {
    const char* name;
    Fault fault;
    bool stops;  // the first sync reports a failure
};

class ProxiedSyncTest : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        proxy_ = std::make_unique<FaultProxy>(server().baseUrl());
        ASSERT_TRUE(proxy_->startError().isEmpty()) << proxy_->startError().toStdString();
        useUrl(proxy_->proxied(book_));
    }
    void TearDown() override {
        proxy_.reset();
        SyncFixture::TearDown();
    }

    // No write goes without the version it was made over.
    void expectEveryWriteConditional() {
        for (const SeenRequest& request : proxy_->log()) {
            if (request.method == "PUT") {
                EXPECT_TRUE(!request.header("if-match").isEmpty() ||
                            request.header("if-none-match") == "*")
                    << request.path.toStdString();
            } else if (request.method == "DELETE") {
                EXPECT_FALSE(request.header("if-match").isEmpty()) << request.path.toStdString();
            }
        }
    }

    std::unique_ptr<FaultProxy> proxy_;
};

class SyncFaultTest : public ProxiedSyncTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SyncFaultTest, TheNextSyncFinishesTheWork) {
    const FaultCase& fault = GetParam();
    for (int k = 0; k < 3; ++k) {
        addLocal("本地" + std::to_string(k), std::to_string(100 + k));
        const std::string uid = "p-" + std::to_string(k);
        phonePut(uid, phoneCard(uid, "手机" + std::to_string(k), std::to_string(200 + k)));
    }
    proxy_->queue(fault.fault);
    const cardsync::SyncReport first = sync();
    EXPECT_EQ(static_cast<bool>(first.failure), fault.stops) << first.failure.text.toStdString();
    if (fault.stops) {
        EXPECT_FALSE(first.failure.text.isEmpty());
    }
    proxy_->clearFaults();
    const cardsync::SyncReport second = sync();
    EXPECT_FALSE(second.failure) << second.failure.text.toStdString();

    const auto local = localCards();
    const auto there = serverCards();
    EXPECT_EQ(local.size(), 6u);
    EXPECT_EQ(there.size(), 6u);
    EXPECT_EQ(server().listHrefs(book_).size(), 6u);
    for (const auto& [name, fields] : local) {
        ASSERT_TRUE(there.count(name)) << name;
        EXPECT_EQ(there.at(name).fields, fields) << name;
    }
    expectEveryWriteConditional();
    const cardsync::SyncReport idle = sync();
    EXPECT_EQ(idle.uploaded + idle.downloaded + idle.deleted, 0);
}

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
    sync();
    phoneDelete("p-2");
    Fault forgotten = Fault::answer(403, "REPORT");
    forgotten.headers.push_back({"Content-Type", "application/xml; charset=utf-8"});
    forgotten.body =
        "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\"><D:valid-sync-token/></D:error>";
    proxy_->queue(forgotten);
    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    EXPECT_EQ(report.deleted, 1);
    const auto local = localCards();
    EXPECT_EQ(local.size(), 1u);
    EXPECT_EQ(local.count("王五"), 1u);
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
// A round of a truncated sync-collection: entries (the hrefs of `folder`), then the collection's
// own 507 and the token of the next round.
Fault truncatedRound(const char* folder, int entries, const char* token) {
    QByteArray numbered = entry;
    numbered.replace("/x/", folder);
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
                    {truncatedRound("/x/", 600, "t1"), truncatedRound("/y/", 600, "t2")},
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
    password_ = QStringLiteral("wrong");
    EXPECT_EQ(sync().failure.kind, cardsync::FailureKind::credentials);
}

// A self-signed server is accepted only by its pinned certificate.
TEST_F(SyncTransportTest, TlsTakesOnlyThePinnedCertificate) {
    RadicaleServer tls(Transport::tls);
    ASSERT_TRUE(tls.startError().isEmpty()) << tls.startError().toStdString();
    const QUrl book = tls.makeAddressBook(QStringLiteral("contacts"));
    password_ = tls.password();
    addLocal("张三");
    useUrl(book);
    EXPECT_EQ(sync().failure.kind, cardsync::FailureKind::certificate);
    useUrl(book, std::string(64, '0'));
    EXPECT_EQ(sync().failure.kind, cardsync::FailureKind::certificate);
    useUrl(book, tls.certificateSha256().toStdString());
    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    EXPECT_EQ(report.uploaded, 1);
    EXPECT_EQ(tls.listHrefs(book).size(), 1u);
}

}  // namespace
}  // namespace synctest
