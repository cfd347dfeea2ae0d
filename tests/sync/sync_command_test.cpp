// lingkabu-contacts sync as a person runs it, against a real Radicale and, through
// tests/keyring/with_keyring.sh, a real Secret Service: the setup, the password kept in the
// keyring, the report and exit codes, --status, --prefer, --off, a session without keyring, and
// a server that points elsewhere.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>
#include <filesystem>

#include "contacts/record_engine.h"
#include "sync/password_store.h"
#include "tests/sync/origin_cases.h"
#include "tests/sync/sync_fixture.h"
#include "tests/sync_support/fault_proxy.h"

namespace synctest {
namespace {

struct CommandRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class SyncCommandTest : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        engine_.closeFile();
        // The fixture's account is the in-process suites'; the command sets up its own.
        std::filesystem::remove(file_);
    }

    CommandRun command(
        const QStringList& arguments, const QString& input = {},
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(LINGKABU_CONTACTS),
                      QStringList{"sync", "--file", QString::fromStdString(file_)} + arguments);
        process.write(input.toUtf8());
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    CommandRun setUp(const QStringList& more = {}, const QProcessEnvironment& environment =
                                                       QProcessEnvironment::systemEnvironment()) {
        return command(
            QStringList{"--setup", server().baseUrl().toString(), "--user", server().user(),
                        "--password-stdin", "--addressbook", book_.path().section('/', -2, -2)} +
                more,
            server().password() + "\n", environment);
    }

    std::int64_t recordCount() {
        contacts::RecordEngine engine;
        EXPECT_TRUE(engine.openFile(file_));
        return engine.recordCount();
    }
};

TEST_F(SyncCommandTest, SetupKeepsThePasswordInTheKeyringAndSyncsWithIt) {
    const CommandRun setup = setUp();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    EXPECT_NE(setup.out.find("已设置同步"), std::string::npos) << setup.out;
    EXPECT_EQ(setup.out.find("钥匙环"), std::string::npos) << setup.out;

    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    const CommandRun first = command({});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "上传 0，下载 1，删除 0，冲突 0\n");
    EXPECT_EQ(recordCount(), 1);

    const CommandRun status = command({"--status"});
    EXPECT_EQ(status.exitCode, 0);
    for (const char* part :
         {"账户：lin", "密码：在钥匙环里", "上次完成同步：20", "等待上传的修改 0"}) {
        EXPECT_NE(status.out.find(part), std::string::npos) << part << " in\n" << status.out;
    }

    const CommandRun off = command({"--off"});
    EXPECT_EQ(off.exitCode, 0) << off.err;
    EXPECT_EQ(recordCount(), 1);
    const cardsync::KeyringAnswer gone = cardsync::readPassword(
        cardsync::keyringKey(server().user(), book_.toString(QUrl::FullyEncoded)));
    EXPECT_EQ(gone.status, cardsync::KeyringStatus::notFound);
    EXPECT_EQ(command({"--status"}).out, "还没有设置同步。\n");
}

TEST_F(SyncCommandTest, SeveralAddressBooksAreListedForTheChoice) {
    server().makeAddressBook(QUuid::createUuid().toString(QUuid::WithoutBraces),
                             QStringLiteral("工作"));
    const CommandRun setup = command(
        {"--setup", server().baseUrl().toString(), "--user", server().user(), "--password-stdin"},
        server().password() + "\n");
    EXPECT_EQ(setup.exitCode, 2);
    EXPECT_NE(setup.err.find("--addressbook"), std::string::npos) << setup.err;
    EXPECT_NE(setup.err.find("工作"), std::string::npos) << setup.err;
}

TEST_F(SyncCommandTest, ExitCodesTellConflictsAndFailures) {
    ASSERT_EQ(setUp().exitCode, 0);
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    ASSERT_EQ(command({}).exitCode, 0);
    {
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.openFile(file_));
        engine.goFirst();
        std::vector<std::string> texts(contacts::contactFieldCount);
        texts[0] = "王五";
        texts[5] = "local";
        ASSERT_TRUE(engine.modifyRecord(texts));
    }
    phonePut("p-1", phoneCard("p-1", "王五", "server"));
    const CommandRun conflict = command({});
    EXPECT_EQ(conflict.exitCode, 1) << conflict.err;
    EXPECT_NE(conflict.out.find("冲突 1"), std::string::npos) << conflict.out;
    EXPECT_NE(conflict.out.find("--prefer"), std::string::npos) << conflict.out;
    const CommandRun settled = command({"--prefer", "server"});
    EXPECT_EQ(settled.exitCode, 0) << settled.err;

    const CommandRun refused = command({"--password-stdin"}, "wrong\n");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;

    const CommandRun insecure = command(
        {"--setup", "http://contacts.example.com/", "--user", "lin", "--password-stdin"}, "pw\n");
    EXPECT_EQ(insecure.exitCode, 2);
    EXPECT_NE(insecure.err.find("https://"), std::string::npos) << insecure.err;
}

// No Secret Service on the session: the setup says so, and every sync needs the password given.
TEST_F(SyncCommandTest, WithoutAKeyringEverySyncNeedsThePassword) {
    QProcessEnvironment none = QProcessEnvironment::systemEnvironment();
    none.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const CommandRun setup = setUp({}, none);
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    EXPECT_NE(setup.out.find("--password-stdin"), std::string::npos) << setup.out;
    const CommandRun without = command({}, {}, none);
    EXPECT_EQ(without.exitCode, 2);
    EXPECT_NE(without.err.find("--password-stdin"), std::string::npos) << without.err;
    const CommandRun with = command({"--password-stdin"}, server().password() + "\n", none);
    EXPECT_EQ(with.exitCode, 0) << with.err;
}

// A server that points elsewhere, through the command: the other address (a second proxy in front
// of the same Radicale) gets no request, the setup keeps nothing and names the other address, a
// sync says why it left the card and the next one sends it.
class CommandOriginTest : public SyncCommandTest, public ::testing::WithParamInterface<OriginCase> {
  protected:
    void SetUp() override {
        SyncCommandTest::SetUp();
        const OriginCase& c = GetParam();
        other_ = std::make_unique<FaultProxy>(server().baseUrl());
        given_ = std::make_unique<FaultProxy>(server().baseUrl(), givenTransport(c));
        ASSERT_TRUE(other_->startError().isEmpty()) << other_->startError().toStdString();
        ASSERT_TRUE(given_->startError().isEmpty()) << given_->startError().toStdString();
    }

    CommandRun setUpGiven() {
        QStringList arguments{"--setup",
                              given_->baseUrl().toString(),
                              "--user",
                              server().user(),
                              "--password-stdin",
                              "--addressbook",
                              book_.path().section('/', -2, -2)};
        if (GetParam().https) {
            arguments << "--trust-certificate" << given_->certificateSha256();
        }
        return command(arguments, server().password() + "\n");
    }

    std::unique_ptr<FaultProxy> other_;
    std::unique_ptr<FaultProxy> given_;
};

using SetupThroughTheCommand = CommandOriginTest;

TEST_P(SetupThroughTheCommand, KeepsNothingThatLeadsElsewhere) {
    const OriginCase& c = GetParam();
    const Lead lead = leadFor(c, given_->baseUrl(), other_->baseUrl(), {}, server().user());
    given_->queue(lead.fault);
    const CommandRun setup = setUpGiven();
    if (c.followed) {
        EXPECT_EQ(setup.exitCode, 0) << setup.err;
        EXPECT_NE(setup.out.find(given_->proxied(book_).toString().toStdString()),
                  std::string::npos)
            << setup.out;
    } else {
        EXPECT_EQ(setup.exitCode, 2) << setup.out;
        EXPECT_EQ(setup.err, elsewhereText(lead.to) + "\n");
        EXPECT_EQ(command({"--status"}).out, "还没有设置同步。\n");
    }
    expectNothingReached(*other_);
}

INSTANTIATE_TEST_SUITE_P(Leads, SetupThroughTheCommand, ::testing::ValuesIn(setupOriginCases()),
                         [](const auto& info) { return std::string(info.param.name); });

using SyncThroughTheCommand = CommandOriginTest;

TEST_P(SyncThroughTheCommand, LeavesForTheNextSyncWhatIsSentElsewhere) {
    const OriginCase& c = GetParam();
    ASSERT_EQ(setUpGiven().exitCode, 0);
    {
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.openFile(file_));
        std::vector<std::string> texts(contacts::contactFieldCount);
        texts[0] = "张三";
        ASSERT_TRUE(engine.addRecord(texts)) << engine.lastErrorText();
    }
    phonePut("p-1", phoneCard("p-1", "王五", "200"));
    const Lead lead =
        leadFor(c, given_->baseUrl(), other_->baseUrl(), book_.path(), server().user());
    given_->queue(lead.fault);

    const CommandRun first = command({});
    if (c.followed) {
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(first.out, "上传 1，下载 1，删除 0，冲突 0\n");
    } else {
        EXPECT_EQ(first.exitCode, 2) << first.out;
        const std::string told = "同步没有完成：" + elsewhereText(lead.to);
        EXPECT_NE(first.err.find(told), std::string::npos) << first.err;
        if (std::string(c.method) == "PUT") {
            EXPECT_NE(first.err.find("“张三” 没有上传，留到下次同步：" + elsewhereText(lead.to)),
                      std::string::npos)
                << first.err;
        }
    }
    expectNothingReached(*other_);

    given_->clearFaults();
    const CommandRun second = command({});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(server().listHrefs(book_).size(), 2u);
    EXPECT_EQ(recordCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Leads, SyncThroughTheCommand, ::testing::ValuesIn(syncOriginCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A user or password in the address: refused before the password is asked for, never repeated,
// nothing sent, kept or put in the keyring.
TEST_F(SyncCommandTest, AnAddressWithAPasswordIsRefusedUnsent) {
    FaultProxy proxy(server().baseUrl());
    ASSERT_TRUE(proxy.startError().isEmpty()) << proxy.startError().toStdString();
    QUrl address = proxy.baseUrl();
    address.setUserInfo(server().user() + ":" + server().password());
    const CommandRun setup =
        command({"--setup", address.toString(), "--user", server().user(), "--password-stdin"},
                server().password() + "\n");
    EXPECT_EQ(setup.exitCode, 2);
    EXPECT_EQ(setup.err.rfind("地址里不能写用户名或密码", 0), 0u) << setup.err;
    EXPECT_NE(setup.err.find("--password-stdin"), std::string::npos) << setup.err;
    EXPECT_EQ((setup.out + setup.err).find(server().password().toStdString()), std::string::npos);
    EXPECT_TRUE(proxy.log().empty());
    EXPECT_FALSE(std::filesystem::exists(file_));
    for (const QUrl& url : {address, proxy.baseUrl()}) {
        EXPECT_EQ(cardsync::readPassword(
                      cardsync::keyringKey(server().user(), url.toString(QUrl::FullyEncoded)))
                      .status,
                  cardsync::KeyringStatus::notFound);
    }
}

}  // namespace
}  // namespace synctest
