// lingkabu-contacts sync as a person runs it, against a real Radicale and, through
// tests/keyring/with_keyring.sh, a real Secret Service: the setup, the password kept in the
// keyring, the report and exit codes, --status, --prefer, --off, and a session without keyring.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>
#include <filesystem>

#include "contacts/record_engine.h"
#include "sync/password_store.h"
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

    CommandRun setUp(
        const QStringList& more = {},
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        const QUrl& at = server().baseUrl()) {
        return command(
            QStringList{"--setup", at.toString(), "--user", server().user(), "--password-stdin",
                        "--addressbook", book_.path().section('/', -2, -2)} +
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

// An endless answer ends the command with its cause at the real bound, and the cause stays for
// --status; nothing is applied, and the next sync does the work.
TEST_F(SyncCommandTest, AnEndlessAnswerEndsTheSyncWithItsCause) {
    FaultProxy proxy(server().baseUrl());
    ASSERT_TRUE(proxy.startError().isEmpty()) << proxy.startError().toStdString();
    ASSERT_EQ(setUp({}, QProcessEnvironment::systemEnvironment(), proxy.baseUrl()).exitCode, 0);
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    proxy.queue(Fault::generated(207, "REPORT",
                                 "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">",
                                 "<d:x>" + QByteArray(4096, 'x') + "</d:x>"));
    const CommandRun endless = command({});
    EXPECT_EQ(endless.exitCode, 2) << endless.err;
    EXPECT_NE(endless.err.find("服务器的回答太大：超过 256 MiB"), std::string::npos) << endless.err;
    EXPECT_EQ(recordCount(), 0);
    const CommandRun status = command({"--status"});
    EXPECT_NE(status.out.find("服务器的回答太大"), std::string::npos) << status.out;

    proxy.clearFaults();
    const CommandRun honest = command({});
    EXPECT_EQ(honest.exitCode, 0) << honest.err;
    EXPECT_EQ(recordCount(), 1);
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

}  // namespace
}  // namespace synctest
