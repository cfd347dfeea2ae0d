// What a hostile server sends back to be used in the next requests, through the proxy's rewrites
// of Radicale's answers: ETags and sync tokens that break their grammar, hrefs outside the
// address book, a card no reader may take, one UID at two hrefs. Each is left out with a note,
// the rest of the sync goes on, and nothing of it reaches a request.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sync/server_values.h"
#include "tests/sync/proxied_sync.h"

namespace synctest {
namespace {

// How many of the report's notes hold fragment: a value left out is told once.
long notesWith(const cardsync::SyncReport& report, const std::string& fragment) {
    return std::count_if(report.notes.begin(), report.notes.end(),
                         [&](const std::string& note) { return note.find(fragment) != note.npos; });
}

std::string notesOf(const cardsync::SyncReport& report) {
    std::string all;
    for (const std::string& note : report.notes) {
        all += note + "\n";
    }
    return all;
}

// The getetag of the phone's card p-2 in a multistatus.
const QByteArray secondEtag = R"((p-2\.vcf</(?:\w+:)?href>.*?<(?:\w+:)?getetag>)[^<]*)";

struct ValueCase {
    const char* name;
    std::vector<Fault> faults;
    bool secondArrives;  // the phone's 乙 reaches the file at the first sync
    const char* note;    // in the first sync's notes
};

class ServerValueTest : public ProxiedSyncTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ServerValueTest, ABadValueIsLeftOutAndNeverSentBack) {
    const ValueCase& c = GetParam();
    phonePut("p-1", phoneCard("p-1", "甲", "100"));
    phonePut("p-2", phoneCard("p-2", "乙", "200"));
    addLocal("本地", "300");
    for (const Fault& fault : c.faults) {
        proxy_->queue(fault);
    }
    const cardsync::SyncReport first = sync();
    EXPECT_FALSE(first.failure) << first.failure.text.toStdString();
    EXPECT_EQ(localCards().count("乙"), c.secondArrives ? 1u : 0u);
    EXPECT_EQ(notesWith(first, c.note), 1) << notesOf(first);
    contacts::SyncAccount account;
    ASSERT_TRUE(contacts::RecordSync(engine_).readAccount(account));
    EXPECT_TRUE(account.syncToken.empty() || cardsync::isSyncToken(account.syncToken))
        << account.syncToken;

    // The next writes go over the ETags the first sync kept: a deletion before anything is read.
    proxy_->clearFaults();
    deleteLocal("本地");
    for (const auto& [name, fields] : localCards()) {
        editLocal(name, 6, fields[5] + "9");
    }
    const cardsync::SyncReport second = sync();
    EXPECT_FALSE(second.failure) << second.failure.text.toStdString();
    const cardsync::SyncReport idle = sync();
    EXPECT_EQ(idle.uploaded + idle.downloaded + idle.deleted, 0) << notesOf(idle);

    expectBothSidesHold(2);
    expectEveryWriteConditional();
    for (const SeenRequest& request : proxy_->log()) {
        EXPECT_TRUE(request.header("x-injected").isEmpty()) << request.path.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ServerValueTest,
    ::testing::Values(
        ValueCase{"etagWithALineBreakIsNeverSentBack",
                  {Fault::rewrite("REPORT", {}, secondEtag, R"(\g<1>"x"&#13;&#10;X-Injected: yes)")
                       .repeated(2)},
                  true,
                  "的 ETag 不合格式"},
        ValueCase{"etagThatStaysInvalidLeavesTheCardForLater",
                  {Fault::rewrite("REPORT", {}, secondEtag, R"(\g<1>unquoted)").repeated(2),
                   Fault::rewrite("GET", "p-2", {}, {}).withHeader("ETag", "W/unquoted")},
                  false,
                  "p-2.vcf 在服务器上没有格式正确的 ETag"},
        ValueCase{"uploadAnsweredWithABrokenEtagIsFetched",
                  {Fault::rewrite("PUT", {}, {}, {}).withHeader("ETag", "\"a\"b\"")},
                  true,
                  "的 ETag 不合格式"},
        ValueCase{"syncTokenThatIsNoUriIsDropped",
                  {Fault::rewrite("REPORT", {}, R"((<(?:\w+:)?sync-token>)[^<]*)",
                                  R"(\g<1>not a "token")")},
                  true,
                  "同步标记不合格式"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HrefCase {
    const char* name;
    const char* href;  // %1: the address book's path
    bool collection;
};

class HostileHrefTest : public ProxiedSyncTest, public ::testing::WithParamInterface<HrefCase> {};

// The server lists, and gives in the multiget, a card at an href that is no direct member of the
// address book: it never reaches the file, and no request names a path outside the book.
TEST_P(HostileHrefTest, ACardOutsideTheBookIsIgnored) {
    const HrefCase& c = GetParam();
    phonePut("p-1", phoneCard("p-1", "甲", "100"));
    const QString href = QString::fromLatin1(c.href).replace(QStringLiteral("%1"), book_.path());
    const QByteArray response =
        QStringLiteral(
            "<D:response xmlns:D=\"DAV:\"><D:href>%1</D:href><D:propstat><D:prop>"
            "<D:getetag>\"evil1\"</D:getetag><D:resourcetype>%2</D:resourcetype>"
            "<C:address-data xmlns:C=\"urn:ietf:params:xml:ns:carddav\">BEGIN:VCARD\r\n"
            "VERSION:3.0\r\nUID:evil\r\nFN:恶意\r\nN:恶意;;;;\r\nEND:VCARD\r\n</C:address-data>"
            "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>")
            .arg(href, c.collection ? QStringLiteral("<D:collection/>") : QString())
            .toUtf8();
    proxy_->queue(
        Fault::rewrite("REPORT", {}, R"((</(?:\w+:)?multistatus>))", response + R"(\g<1>)")
            .repeated(2));
    const cardsync::SyncReport first = sync();
    EXPECT_FALSE(first.failure) << first.failure.text.toStdString();
    EXPECT_EQ(localCards().count("恶意"), 0u);
    EXPECT_EQ(notesWith(first, "不是这个通讯录里的名片"), 1) << notesOf(first);

    proxy_->clearFaults();
    for (const auto& [name, fields] : localCards()) {
        editLocal(name, 6, fields[5] + "9");
    }
    addLocal("乙", "200");
    EXPECT_FALSE(sync().failure);
    deleteLocal("甲");
    EXPECT_FALSE(sync().failure);
    EXPECT_EQ(localCards().size(), 1u);
    EXPECT_EQ(serverCards().size(), 1u);
    EXPECT_EQ(serverCards().count("乙"), 1u);
    expectEveryRequestInTheBook();
    expectEveryWriteConditional();
}

INSTANTIATE_TEST_SUITE_P(Hrefs, HostileHrefTest,
                         ::testing::Values(HrefCase{"dotDotInside", "%1../other/up.vcf", false},
                                           HrefCase{"dotDotRelative", "../../top.vcf", false},
                                           HrefCase{"encodedDotDot", "%1%2e%2e/enc.vcf", false},
                                           HrefCase{"deeper", "%1sub/deeper.vcf", false},
                                           HrefCase{"anotherOrigin", "http://127.0.0.1:1%1evil.vcf",
                                                    false},
                                           HrefCase{"aCollection", "%1sub/", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole listing whose hrefs were left out is no proof that the cards it lacks are gone.
TEST_F(ProxiedSyncTest, AListingWithHrefsLeftOutDeletesNothing) {
    phonePut("p-1", phoneCard("p-1", "甲", "100"));
    EXPECT_FALSE(sync().failure);
    contacts::SyncAccount account;
    ASSERT_TRUE(contacts::RecordSync(engine_).readAccount(account));
    account.syncToken.clear();
    ASSERT_TRUE(contacts::RecordSync(engine_).writeAccount(account));
    proxy_->queue(Fault::rewrite(
        "REPORT", {}, R"(<((?:\w+:)?)href>[^<]*p-1\.vcf<)",
        QByteArray(R"(<\g<1>href>http://127.0.0.1:1)") + book_.path().toUtf8() + "p-1.vcf<"));
    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    EXPECT_EQ(report.deleted, 0);
    EXPECT_EQ(localCards().count("甲"), 1u);
    EXPECT_EQ(notesWith(report, "不因服务器上没有而删除"), 1) << notesOf(report);
}

struct UnreadableCase {
    const char* name;
    QByteArray inserted;  // after the phone's 乙 in its FN
};

class UnreadableCardTest : public ProxiedSyncTest,
                           public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableCardTest, IsRefusedAloneAndTheOthersAreTaken) {
    phonePut("p-1", phoneCard("p-1", "甲", "100"));
    phonePut("p-2", phoneCard("p-2", "乙", "200"));
    phonePut("p-3", phoneCard("p-3", "丙", "300"));
    addLocal("本地", "400");
    proxy_->queue(Fault::rewrite("REPORT", {}, "FN:乙", QByteArray("FN:乙") + GetParam().inserted)
                      .repeated(20));
    for (int round = 0; round < 2; ++round) {
        const cardsync::SyncReport report = sync();
        EXPECT_FALSE(report.failure) << round << ": " << report.failure.text.toStdString();
        if (round == 0) {
            EXPECT_EQ(report.downloaded, 2);
            EXPECT_EQ(notesWith(report, "p-2.vcf"), 1) << notesOf(report);
        }
    }
    const auto local = localCards();
    EXPECT_EQ(local.size(), 3u);
    EXPECT_EQ(local.count("乙"), 0u);
    EXPECT_EQ(local.count("丙"), 1u);
    EXPECT_EQ(serverCards().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Cards, UnreadableCardTest,
                         ::testing::Values(UnreadableCase{"nul", QByteArray("\0", 1)},
                                           UnreadableCase{"control", "\x01"},
                                           UnreadableCase{"controlAsReference", "&#1;"},
                                           UnreadableCase{"notUtf8", "\xff"},
                                           UnreadableCase{"cutUtf8", "\xe4\xb9"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UidCase {
    const char* name;
    bool swapped;  // else one UID at two hrefs
};

class ServerUidTest : public SyncFixture, public ::testing::WithParamInterface<UidCase> {
  protected:
    // The UID of the server's card at each href.
    std::map<QString, std::string> uidsByHref() {
        std::map<QString, std::string> uids;
        for (const QString& href : server().listHrefs(book_)) {
            const QByteArray text = server().getCard(book_.resolved(QUrl(href)));
            uids[href] = cardsync::readServerCard(text.toStdString()).uid;
        }
        return uids;
    }
};

// Each record follows its href; an upload never changes the UID the server's card carries.
TEST_P(ServerUidTest, EachLinkFollowsItsHrefAndKeepsTheServersUid) {
    const bool swapped = GetParam().swapped;
    server().seedCards(book_, 2, [&](int i) {
        const std::string uid = swapped ? "s-" + std::to_string(i) : std::string("dup");
        return QByteArray::fromStdString(phoneCard(uid, i == 0 ? "甲" : "乙", "10"));
    });
    EXPECT_FALSE(sync().failure);
    if (swapped) {
        server().seedCards(book_, 2, [](int i) {
            return QByteArray::fromStdString(
                phoneCard("s-" + std::to_string(1 - i), i == 0 ? "乙" : "甲", "10"));
        });
        const cardsync::SyncReport report = sync();
        EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
        EXPECT_EQ(report.downloaded, 2);
    }
    const auto uids = uidsByHref();
    for (const auto& [name, fields] : localCards()) {
        editLocal(name, 6, fields[5] + "9");
    }
    const cardsync::SyncReport upload = sync();
    EXPECT_FALSE(upload.failure) << upload.failure.text.toStdString();
    EXPECT_EQ(upload.uploaded, 2);
    const cardsync::SyncReport idle = sync();
    EXPECT_FALSE(idle.failure);
    EXPECT_EQ(idle.uploaded + idle.downloaded + idle.deleted, 0);

    EXPECT_EQ(uidsByHref(), uids);
    for (const auto& [name, fields] : expectBothSidesHold(2)) {
        EXPECT_EQ(fields[5], "109") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Uids, ServerUidTest,
                         ::testing::Values(UidCase{"oneUidAtTwoHrefs", false},
                                           UidCase{"swappedBetweenHrefs", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace synctest
