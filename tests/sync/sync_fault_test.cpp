// Faults between the program and the server, through the tests' fault-injecting proxy: every
// sync that meets one keeps what it finished, the next one finishes the work, and nothing is
// lost or doubled. Digest authentication through the proxy, TLS with a pinned certificate.
#include <gtest/gtest.h>

#include "tests/sync/proxied_sync.h"

namespace synctest {
namespace {

struct FaultCase {
    const char* name;
    Fault fault;
    bool stops;  // the first sync reports a failure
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
