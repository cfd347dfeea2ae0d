// lingkabu-contacts sync as a person runs it, against a real Radicale and, through
// tests/keyring/with_keyring.sh, a real Secret Service: the setup, the password kept in the
// keyring, the report and exit codes, --status, --prefer, --off, and a session without keyring.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>
#include <filesystem>

#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "sync/password_store.h"
#include "tests/sync/sync_fixture.h"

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

// Every card gone from the server at once, by a phone that deleted them or a server whose address
// book was deleted and made again empty: the sync deletes none, keeps a copy and asks again until
// an option says what becomes of them.
struct MissingCase {
    const char* name;
    // The cards made here and sent to an empty address book, which is then deleted and made
    // again empty; else the phone's cards, which it then deletes.
    bool bookMadeAgain;
    const char* answer;
    std::int64_t cardsAfter;  // here and there alike
};

class MissingCardsTest : public SyncCommandTest,
                         public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingCardsTest, NothingIsDeletedBeforeTheAnswer) {
    const MissingCase& row = GetParam();
    constexpr int cards = 28;
    ASSERT_EQ(setUp().exitCode, 0);
    if (row.bookMadeAgain) {
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.openFile(file_));
        for (int k = 0; k < cards; ++k) {
            std::vector<std::string> texts(contacts::contactFieldCount);
            texts[0] = "本地" + std::to_string(k);
            ASSERT_TRUE(engine.addRecord(texts));
        }
    } else {
        for (int k = 0; k < cards; ++k) {
            const std::string uid = "p-" + std::to_string(k);
            phonePut(uid, phoneCard(uid, "手机" + std::to_string(k), std::to_string(k)));
        }
    }
    ASSERT_EQ(command({}).exitCode, 0);
    if (row.bookMadeAgain) {
        ASSERT_TRUE(server().deleteCard(book_));
        ASSERT_EQ(server().makeAddressBook(book_.path().section('/', -2, -2)), book_);
    } else {
        for (int k = 0; k < cards; ++k) {
            phoneDelete("p-" + std::to_string(k));
        }
    }
    for (int ask = 0; ask < 2; ++ask) {
        const CommandRun asked = command({});
        EXPECT_EQ(asked.exitCode, 1) << asked.err;
        for (const char* part : {"服务器上有 28 位联系人不见了。", "sync --delete-missing",
                                 "sync --upload-missing", "/backups/"}) {
            EXPECT_NE(asked.out.find(part), std::string::npos) << part << " in\n" << asked.out;
        }
        EXPECT_EQ(recordCount(), cards);
    }
    const std::vector<contacts::BackupCopy> copies = contacts::listBackups(file_);
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.front().cause, "sync");
    EXPECT_EQ(contacts::backupRecordCount(copies.front().path), cards);

    const CommandRun answered = command({row.answer});
    EXPECT_EQ(answered.exitCode, 0) << answered.out << answered.err;
    EXPECT_EQ(recordCount(), row.cardsAfter);
    EXPECT_EQ(static_cast<std::int64_t>(server().listHrefs(book_).size()), row.cardsAfter);
    EXPECT_EQ(command({}).out, "上传 0，下载 0，删除 0，冲突 0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MissingCardsTest,
    ::testing::Values(MissingCase{"bookMadeAgainUploaded", true, "--upload-missing", 28},
                      MissingCase{"bookMadeAgainDeletedHere", true, "--delete-missing", 0},
                      MissingCase{"phoneDeletedAllDeletedHere", false, "--delete-missing", 0},
                      MissingCase{"phoneDeletedAllUploaded", false, "--upload-missing", 28}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncCommandTest, OneAnswerForMissingCardsAtATime) {
    const CommandRun both = command({"--delete-missing", "--upload-missing"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("只能选一个"), std::string::npos) << both.err;
}

}  // namespace
}  // namespace synctest
