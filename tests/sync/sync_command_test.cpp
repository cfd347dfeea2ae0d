// lingkabu-contacts sync as a person runs it, against a real Radicale and, through
// tests/keyring/with_keyring.sh, a real Secret Service: the setup, the password kept in the
// keyring, the report and exit codes, --status, --prefer, --off, a session without keyring, and
// a server that points elsewhere.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "sync/password_store.h"
#include "sync/sync_setup.h"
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
        // The file is closed before it is removed, so the command starts with nothing at that path
        // and no other engine on it.
        engine_.closeFile();
        // The fixture's account is the in-process suites'; the command sets up its own.
        std::filesystem::remove(file_);
    }

    // Puts "sync --file" and the test's file before the given arguments, feeds input to the
    // program and waits up to 60 seconds for its end.
    CommandRun command(
        const QStringList& arguments, const QString& input = {},
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(LINGKABU_CONTACTS),
                      QStringList{"sync", "--file", QString::fromStdString(file_)} + arguments);
        process.write(input.toUtf8());
        // Ends the program's standard input, so that it cannot wait for more than input holds.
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

    static contacts::SyncAccount accountOf(const std::string& file) {
        contacts::RecordEngine engine;
        contacts::SyncAccount account;
        EXPECT_TRUE(engine.openFile(file)) << engine.lastErrorText();
        EXPECT_TRUE(contacts::RecordSync(engine).readAccount(account)) << engine.lastErrorText();
        return account;
    }

    // A file with this suite's account as a build before files had their own keyring entry left
    // it: no keyring id, the password in the entry every such file shared.
    void makeSharedAccountFile(const std::string& file) {
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.createFile(file, contacts::contactFields()));
        ASSERT_TRUE(engine.openFile(file));
        contacts::SyncAccount account;
        account.url = book_.toString(QUrl::FullyEncoded).toStdString();
        account.user = server().user().toStdString();
        account.passwordInKeyring = true;
        ASSERT_TRUE(contacts::RecordSync(engine).writeAccount(account));
        ASSERT_EQ(cardsync::writePassword(sharedKey(), server().password()).status,
                  cardsync::KeyringStatus::ok);
    }

    QString sharedKey() const {
        return cardsync::keyringKey(server().user(), book_.toString(QUrl::FullyEncoded));
    }

    // Opens the file anew on each call, so the count is what the last command left on disk.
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
    // The scheme the setup's discovery met is kept, and found again by the next setup.
    EXPECT_EQ(accountOf(file_).authScheme, "basic");
    ASSERT_EQ(setUp().exitCode, 0);
    EXPECT_EQ(accountOf(file_).authScheme, "basic");

    const CommandRun status = command({"--status"});
    EXPECT_EQ(status.exitCode, 0);
    for (const char* part :
         {"账户：lin", "密码：在钥匙环里", "上次完成同步：20", "（UTC", "等待上传的修改 0"}) {
        EXPECT_NE(status.out.find(part), std::string::npos) << part << " in\n" << status.out;
    }

    const QString key = cardsync::passwordKey(accountOf(file_));
    const CommandRun off = command({"--off"});
    EXPECT_EQ(off.exitCode, 0) << off.err;
    EXPECT_EQ(recordCount(), 1);
    EXPECT_EQ(cardsync::readPassword(key).status, cardsync::KeyringStatus::notFound);
    EXPECT_EQ(command({"--status"}).out, "还没有设置同步。\n");
}

// The setup's discovery met the server's challenge already: the first sync after it sends the
// credentials with its first request, and one request is all an empty book costs.
TEST_F(SyncCommandTest, TheFirstSyncAfterSetupIsOneRequest) {
    FaultProxy proxy(server().baseUrl());
    ASSERT_TRUE(proxy.startError().isEmpty()) << proxy.startError().toStdString();
    const CommandRun setup = setUp({}, QProcessEnvironment::systemEnvironment(), proxy.baseUrl());
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    EXPECT_EQ(accountOf(file_).authScheme, "basic");

    proxy.clearLog();
    const CommandRun first = command({});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "上传 0，下载 0，删除 0，冲突 0\n");
    const std::vector<SeenRequest> log = proxy.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].authorized);
}

TEST_F(SyncCommandTest, SeveralAddressBooksAreListedForTheChoice) {
    // This is a second book beside the one from SetUp, and the command below does not name either,
    // so it has to ask for a choice.
    server().makeAddressBook(QUuid::createUuid().toString(QUuid::WithoutBraces),
                             QStringLiteral("工作"));
    const CommandRun setup = command(
        {"--setup", server().baseUrl().toString(), "--user", server().user(), "--password-stdin"},
        server().password() + "\n");
    EXPECT_EQ(setup.exitCode, 2);
    EXPECT_NE(setup.err.find("--addressbook"), std::string::npos) << setup.err;
    EXPECT_NE(setup.err.find("工作"), std::string::npos) << setup.err;
}

// Walks one file through the exit codes: 0 for a finished sync, 1 when a conflict is left, 2 when
// the command fails.
TEST_F(SyncCommandTest, ExitCodesTellConflictsAndFailures) {
    ASSERT_EQ(setUp().exitCode, 0);
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    ASSERT_EQ(command({}).exitCode, 0);
    {
        // The block ends this engine before the command opens the same file.
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.openFile(file_));
        engine.goFirst();
        std::vector<std::string> texts(contacts::contactFieldCount);
        texts[0] = "王五";
        // Index 5 is the telephone. It now differs from the "100" that both sides held after the
        // sync; the phone then sets "server", so both have changed the same field.
        texts[5] = "local";
        ASSERT_TRUE(engine.modifyRecord(texts));
    }
    phonePut("p-1", phoneCard("p-1", "王五", "server"));
    const CommandRun conflict = command({});
    EXPECT_EQ(conflict.exitCode, 1) << conflict.err;
    EXPECT_NE(conflict.out.find("冲突 1"), std::string::npos) << conflict.out;
    EXPECT_NE(conflict.out.find("--prefer"), std::string::npos) << conflict.out;
    // With a side named, the same conflict is settled and the exit code returns to 0.
    const CommandRun settled = command({"--prefer", "server"});
    EXPECT_EQ(settled.exitCode, 0) << settled.err;

    // The piped password is used although the setup was given the right one, and the server's 401
    // has to reach the error text.
    const CommandRun refused = command({"--password-stdin"}, "wrong\n");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;

    const CommandRun insecure = command(
        {"--setup", "http://contacts.example.com/", "--user", "lin", "--password-stdin"}, "pw\n");
    EXPECT_EQ(insecure.exitCode, 2);
    EXPECT_NE(insecure.err.find("https://"), std::string::npos) << insecure.err;
}

// The command's dry run on the file it opens itself, with the password from the keyring: the
// counts told, the file's bytes and the server's cards as they were.
TEST_F(SyncCommandTest, TheDryRunTellsTheFirstSyncAndWritesNothing) {
    ASSERT_EQ(setUp().exitCode, 0);
    {
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.openFile(file_));
        std::vector<std::string> texts(contacts::contactFieldCount);
        texts[0] = "李强";
        texts[5] = "138-0013-8000";
        ASSERT_TRUE(engine.addRecord(texts));
    }
    phonePut("p-1", phoneCard("p-1", "李强", "13800138000", "ORG:甲公司\r\n"));
    const auto bytes = [this] {
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes();
    const QByteArray cardBefore = server().getCard(book_.resolved(QUrl("p-1.vcf")));

    const CommandRun dry = command({"--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(dry.out.rfind("同步将会：上传 0，下载 0，认作同一个人 1，冲突 0\n", 0), 0u)
        << dry.out;
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(server().getCard(book_.resolved(QUrl("p-1.vcf"))), cardBefore);
    EXPECT_EQ(server().listHrefs(book_).size(), 1u);

    const CommandRun sync = command({});
    EXPECT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_NE(sync.out.find("有 1 位联系人在这里和服务器上都有"), std::string::npos) << sync.out;
    EXPECT_EQ(recordCount(), 1);
}

// A first sync that leaves two records sharing a number tells the probable duplicates and how to
// merge them; a later sync does not tell them again.
TEST_F(SyncCommandTest, AFirstSyncTellsTheProbableDuplicatesItLeaves) {
    ASSERT_EQ(setUp().exitCode, 0);
    {
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.openFile(file_));
        std::vector<std::string> texts(contacts::contactFieldCount);
        texts[0] = "张三";
        texts[5] = "139 0000 1111";
        ASSERT_TRUE(engine.addRecord(texts));
    }
    phonePut("p-1", phoneCard("p-1", "张三丰", "13900001111", ""));

    const CommandRun first = command({});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("联系人文件里有 1 组联系人可能是同一个人。"
                             "要合并它们，请用 lingkabu-contacts duplicates --gui。"),
              std::string::npos)
        << first.out;
    EXPECT_EQ(recordCount(), 2);

    const CommandRun next = command({});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out.find("可能是同一个人"), std::string::npos) << next.out;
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
    // No socket exists at this path, so the program cannot reach a session bus. The variable is
    // set just for the processes started with this environment; the test's own stays as it was.
    none.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const CommandRun setup = setUp({}, none);
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    EXPECT_NE(setup.out.find("--password-stdin"), std::string::npos) << setup.out;
    // Neither the keyring nor standard input offers a password, so the error must name the option
    // that supplies one.
    const CommandRun without = command({}, {}, none);
    EXPECT_EQ(without.exitCode, 2);
    EXPECT_NE(without.err.find("--password-stdin"), std::string::npos) << without.err;
    const CommandRun with = command({"--password-stdin"}, server().password() + "\n", none);
    EXPECT_EQ(with.exitCode, 0) << with.err;
}

// Two files with one account: each has its own entry, so turning one's sync off leaves the
// other's password, and a file moved elsewhere still finds its own.
TEST_F(SyncCommandTest, EachFileKeepsItsOwnPasswordEntry) {
    const std::string other = dir_ + "/other.edb";
    ASSERT_EQ(setUp().exitCode, 0);
    ASSERT_EQ(setUp({"--file", QString::fromStdString(other)}).exitCode, 0);
    const contacts::SyncAccount first = accountOf(file_);
    const contacts::SyncAccount second = accountOf(other);
    ASSERT_FALSE(first.keyringId.empty());
    EXPECT_NE(first.keyringId, second.keyringId);

    const CommandRun off = command({"--off"});
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_EQ(cardsync::readPassword(cardsync::passwordKey(first)).status,
              cardsync::KeyringStatus::notFound);
    const std::string moved = dir_ + "/moved.edb";
    std::filesystem::rename(other, moved);
    const CommandRun synced = command({"--file", QString::fromStdString(moved)});
    EXPECT_EQ(synced.exitCode, 0) << synced.err;
}

// Files set up before each had its own entry shared user@url: the first sync of each copies the
// password into the file's own entry, and the shared one stays for the others, whatever becomes
// of the first.
TEST_F(SyncCommandTest, TheSharedEntryOfAnEarlierBuildIsCopiedToEachFilesOwnAtItsFirstSync) {
    const std::string other = dir_ + "/other.edb";
    makeSharedAccountFile(file_);
    makeSharedAccountFile(other);
    phonePut("p-1", phoneCard("p-1", "王五", "100"));

    const CommandRun first = command({});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const contacts::SyncAccount moved = accountOf(file_);
    ASSERT_FALSE(moved.keyringId.empty());
    EXPECT_EQ(cardsync::readPassword(cardsync::passwordKey(moved)).password, server().password());
    EXPECT_EQ(command({"--off"}).exitCode, 0);
    EXPECT_EQ(cardsync::readPassword(cardsync::passwordKey(moved)).status,
              cardsync::KeyringStatus::notFound);
    EXPECT_EQ(cardsync::readPassword(sharedKey()).status, cardsync::KeyringStatus::ok);

    const CommandRun second = command({"--file", QString::fromStdString(other)});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "上传 0，下载 1，删除 0，冲突 0\n");
    EXPECT_FALSE(accountOf(other).keyringId.empty());
    // A second sync reads the file's own entry, the shared one gone or not.
    ASSERT_EQ(cardsync::deletePassword(sharedKey()).status, cardsync::KeyringStatus::ok);
    const CommandRun again = command({"--file", QString::fromStdString(other)});
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

// A program started in folder with its standard input from a pipe (its writing end in input),
// allowed to leave a core there.
pid_t startInFolder(const std::vector<std::string>& arguments, const std::string& folder,
                    int& input) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max;
        if (::setrlimit(RLIMIT_CORE, &core) != 0 || ::dup2(pipeEnds[0], STDIN_FILENO) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[0]);
    input = pipeEnds[1];
    return child;
}

// Ended by a signal that dumps core: whether the kernel wrote one.
bool leftACore(pid_t pid) {
    ::kill(pid, SIGABRT);
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WCOREDUMP(status);
}

// A server that takes the connection and never answers, so that the sync is caught in its
// first request.
class SilentServer {
  public:
    SilentServer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (connection_ >= 0) {
            ::close(connection_);
        }
        ::close(listener_);
    }
    int port() const { return port_; }
    bool connected(int withinMs) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, withinMs) == 1) {
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return connection_ >= 0;
    }

  private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

// A core of the command while it syncs would hold the password: it leaves none.
TEST_F(SyncCommandTest, TheCommandLeavesNoCoreWhileItHoldsThePassword) {
    int input = -1;
    const pid_t control = startInFolder({"/bin/sleep", "30"}, dir_, input);
    ::close(input);
    // Once it runs sleep, past the limit set for it.
    const std::filesystem::path exe = "/proc/" + std::to_string(control) + "/exe";
    for (int wait = 0; wait < 200; ++wait) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(exe, unreadable).filename() == "sleep") {
            break;
        }
        ::usleep(10000);
    }
    if (!leftACore(control)) {
        GTEST_SKIP() << "this machine writes no cores";
    }
    SilentServer silent;
    {
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.createFile(file_, contacts::contactFields()));
        ASSERT_TRUE(engine.openFile(file_));
        contacts::SyncAccount account;
        account.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/lin/book/";
        account.user = "lin";
        ASSERT_TRUE(contacts::RecordSync(engine).writeAccount(account));
    }
    const pid_t command = startInFolder(
        {LINGKABU_CONTACTS, "sync", "--file", file_, "--password-stdin"}, dir_, input);
    ASSERT_GT(command, 0);
    const std::string line = "secret-pw\n";
    EXPECT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(input);
    const bool asked = silent.connected(20000);
    EXPECT_FALSE(leftACore(command));
    EXPECT_TRUE(asked) << "the sync never asked the server";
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
    EXPECT_EQ(copies.front().cause, "server-deletion");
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
