// The program's door: requests through the real local server while the card is open, their turn
// behind an open box and behind each other, what is dropped at the door, and `lingkabu FILE`.
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <sqlite3.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/door_server.h"
#include "app/main_window.h"
#include "app/opened_files.h"
#include "app/program_arguments.h"
#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "door/door_protocol.h"
#include "door/holder_door.h"
#include "door/program_version.h"
#include "tests/support/card_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

using support::StartedCard;
using Clock = std::chrono::steady_clock;

namespace {

// The client threads and the tests that open the file themselves all derive the path here, so they
// reach the same contact file and, through it, the same door.
std::string contactFile() {
    return contacts::contactFilePath(toolkit::programDirectory());
}

// The failure text is dropped here, so a caller that needs a usable path has to look at the
// result, as socketLeftByAKilledProgramIsReplaced does with its check for an empty one.
std::string doorPath() {
    std::string failure;
    return exchange::door::doorPath(contactFile(), failure);
}

// An import run by a command in another thread, through the door, while this thread runs the
// card's message loop.
class ClientImport {
  public:
    explicit ClientImport(std::vector<std::string> inputs) {
        // The thread is started in the body and not in the initialiser list: done_ and outcome_
        // are declared after thread_, so a thread started while thread_ was being initialised
        // could write them before they were constructed. The inputs are copied into the lambda
        // because the constructor's argument is gone once it returns.
        thread_ = std::thread([this, inputs] {
            const auto door = exchange::HolderDoor::connect(contactFile());
            if (!door) {
                // A failed connect is turned into an outcome instead of being checked here,
                // because the checks belong to the test's own thread. The test then sees 99 and
                // this message where it expected the import's result.
                outcome_ = {99, "no door\n"};
            } else {
                exchange::ImportOptions options;
                options.contactFile = contactFile();
                options.inputs = inputs;
                options.holder = door.get();
                outcome_ = exchange::importContacts(options);
            }
            // Set last: the atomic store publishes outcome_, so a test that has seen done() return
            // true may read the outcome without a lock. Reading it earlier would race with this
            // thread.
            done_ = true;
        });
    }
    // A std::thread destroyed while still joinable ends the process, so the join is needed even
    // when a failed check leaves the test early.
    ~ClientImport() { thread_.join(); }

    bool done() const { return done_; }
    // Once done.
    const exchange::Outcome& outcome() const { return outcome_; }

  private:
    std::thread thread_;
    std::atomic<bool> done_ = false;
    exchange::Outcome outcome_;
};

// lingkabu-contacts duplicates through the door, on a thread of its own as the command would be.
class ClientDuplicates {
  public:
    explicit ClientDuplicates(std::vector<std::string> arguments) {
        thread_ = std::thread([this, arguments] {
            const auto door = exchange::HolderDoor::connect(contactFile());
            // The arguments go to the door as the command line would give them, and the answer
            // comes back whole as an Outcome. As in ClientImport, it may be read only after done_
            // is set.
            outcome_ = door ? door->duplicates(arguments) : exchange::Outcome{99, "no door\n"};
            done_ = true;
        });
    }
    ~ClientDuplicates() { thread_.join(); }

    bool done() const { return done_; }
    const exchange::Outcome& outcome() const { return outcome_; }

  private:
    std::thread thread_;
    std::atomic<bool> done_ = false;
    exchange::Outcome outcome_;
};

// Bytes written to the door by a client that then reads until the program drops it; answers
// whether it did within a few seconds.
class RawClient {
  public:
    explicit RawClient(std::string bytes) {
        // Speaks to the socket directly instead of through HolderDoor, because HolderDoor offers
        // no way to send the malformed frames these tests need.
        thread_ = std::thread([this, bytes = std::move(bytes)] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copying one byte less than the array holds leaves the last zero of the cleared
            // address in place, so the path stays terminated.
            std::strncpy(address.sun_path, doorPath().c_str(), sizeof address.sun_path - 1);
            // MSG_NOSIGNAL matters because the program may close the connection while bytes are
            // still being sent; without it SIGPIPE would end the whole test process. If the
            // connect fails or the send is short, dropped_ stays false and the test fails on it.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(bytes.size())) {
                char buffer[4096];
                pollfd wait{fd, POLLIN, 0};
                // Anything the program answers is read and thrown away, and each wait starts a new
                // five seconds. Only an end of file or a read error counts as dropped; a wait that
                // runs out leaves dropped_ false, though done_ is still set.
                while (::poll(&wait, 1, 5000) == 1) {
                    const ssize_t got = ::read(fd, buffer, sizeof buffer);
                    if (got <= 0) {
                        dropped_ = true;
                        break;
                    }
                }
            }
            ::close(fd);
            done_ = true;
        });
    }
    ~RawClient() { thread_.join(); }

    bool done() const { return done_; }
    bool dropped() const { return dropped_; }

  private:
    std::thread thread_;
    std::atomic<bool> done_ = false;
    std::atomic<bool> dropped_ = false;
};

std::string framed(const std::string& body) {
    return exchange::door::frame(body);
}

exchange::door::Hello importHello() {
    exchange::door::Hello hello;
    hello.request = exchange::door::Request::import;
    return hello;
}

// The field list is first filled to its full count with empty texts, so that the card has the
// shape of a whole record, and then only field 0 gets the name.
exchange::door::Cards oneCard(const std::string& name) {
    exchange::door::Cards cards;
    exchange::CardToStore& card = cards.cards.emplace_back();
    card.fields.assign(contacts::contactFieldCount, "");
    card.fields[0] = name;
    return cards;
}

// A Hello, a batch of one card, and then what breaks the conversation.
std::string cardThen(const std::string& breaking) {
    // The first two frames are complete and well formed, so the breaking bytes arrive in a request
    // that has already begun and has already delivered a card.
    return framed(exchange::door::encode(importHello())) +
           framed(exchange::door::encode(oneCard("半途"))) + breaking;
}

// Writes the length as four bytes, lowest first, with no body after it. For example 258, which is
// 0x102, becomes 02 01 00 00. This lets a test announce a size without having to send that much.
std::string lengthOnly(std::uint32_t length) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    }
    return bytes;
}

// A child process as the user nobody that may still enter the private folder (it keeps the
// right to pass over file permissions), so that only the door's check of the peer stops it.
// Exits 0 when dropped without an answer, 1 when answered, 2 when nothing came, 3 when it could
// not connect.
pid_t connectAsNobody(const std::string& path, const std::string& hello) {
    // Only the child goes past the check below, and each of its paths ends in _exit. That skips
    // the exit handlers and static destructors copied from the parent, which would otherwise run
    // Qt's clean-up a second time.
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    // Version 3 of the capability interface takes two data blocks of 32 bits each.
    // CAP_DAC_OVERRIDE lies in the first, so the second stays zero, and process 0 in the header
    // means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
    // The order matters. Without PR_SET_KEEPCAPS, leaving user 0 would clear the permitted
    // capabilities. The groups must go before setuid, which takes away the right to change them.
    // setuid still clears the effective set, so capset comes last to raise the one capability that
    // is kept. Exit code 4 tells that one of these steps failed.
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
        ::setuid(65534) != 0 || ::syscall(SYS_capset, &header, data) != 0) {
        ::_exit(4);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(3);
    }
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    // poll returns 1 both for data and for a closed connection. The read that follows tells them
    // apart: a byte means an answer, while zero or an error means the connection was dropped.
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 5000) != 1) {
        ::_exit(2);
    }
    char byte;
    ::_exit(::read(fd, &byte, 1) > 0 ? 1 : 0);
}

}  // namespace

// The test's own thread is also the card's thread, so requests come from other threads or
// processes, and the tests wait with the QTRY macros, which keep events running; a plain join
// before the request is done would stop the card from answering it. Qt runs init and cleanup
// around every test and every data row, so each begins with a fresh contact file and no card,
// while the two temporary folders last for the whole run.
class DoorServerTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY(runtime_.isValid());
        // Set once, before any client thread exists, since changing the environment while other
        // threads read it is not safe. Program copies started through QProcess inherit the value,
        // so they look in the same runtime folder as this process.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        toolkit::setUpApplication();
    }
    void init() {
        // These three contacts are the starting point of the counts checked below: 3 means that
        // nothing was kept, 4 that one imported card was.
        support::writeContactFile(support::contactsNamed({"甲", "乙", "丙"}));
        QVERIFY(inputs_.isValid());
    }
    void cleanup() {
        // The card goes first, so that finishCardTest looks at what is left after it has been
        // taken down.
        card_.reset();
        QVERIFY(support::finishCardTest());
    }

    void importRedrawsTheCardOnTheSameRecord_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("onRecord");
        QTest::addColumn<QString>("shownName");
        QTest::newRow("on the second of three") << QStringList{"甲", "乙", "丙"} << 2 << "乙";
        QTest::newRow("empty file: the first new one")
            << QStringList{} << 0 << QStringLiteral("丁");
    }
    void importRedrawsTheCardOnTheSameRecord() {
        QFETCH(QStringList, names);
        QFETCH(int, onRecord);
        QFETCH(QString, shownName);
        support::writeContactFile(support::contactsNamed(names));
        // Replaces the file that init wrote. It has to come before startCard, so that the card
        // opens with the row's own names.
        startCard();
        card_->moveTo(onRecord);

        ClientImport client({vcardFile({"丁", "戊"})});
        QTRY_VERIFY_WITH_TIMEOUT(client.done(), 10000);
        QCOMPARE(client.outcome().exitCode, exchange::exitDone);
        QCOMPARE(card_->text("标签2").toInt(), static_cast<int>(names.size()) + 2);
        // A card on a record stays there: from record 2 of 3, two new cards make the count 5 and
        // the position remains 2. An empty file has position 0, which must become 1, the first
        // imported record, with a count of 2.
        QCOMPARE(card_->text("标签3").toInt(), std::max(onRecord, 1));
        QCOMPARE(card_->values().first(), shownName);
    }

    // While the card holds the file, duplicates is the card's: the listing of its engine, or the
    // merge window over the card, after which the card shows the kept record and the new count.
    // The three fixture contacts share one telephone number.
    void duplicatesGoThroughTheDoor() {
        startCard();
        card_->moveTo(3);
        {
            // The inner block ends the first client, and joins its thread, before the second
            // request is made. The listing answers with exitRefused although it has done its work,
            // so the message is checked too: find returning 0 means that it begins with this line.
            ClientDuplicates listing({"--region", "CN"});
            QTRY_VERIFY_WITH_TIMEOUT(listing.done(), 10000);
            QCOMPARE(listing.outcome().exitCode, exchange::exitRefused);
            QVERIFY2(listing.outcome().message.find("有 1 组联系人可能是同一个人") == 0,
                     listing.outcome().message.c_str());
        }
        // The script is set up before the request is sent, because the merge window opens from
        // inside the event loop that the wait below keeps running.
        support::ModalScript script;
        script.then([](QWidget* window) { support::clickControl(window, "按钮1"); });
        ClientDuplicates merging({"--region", "CN", "--gui"});
        QTRY_VERIFY_WITH_TIMEOUT(merging.done(), 10000);
        QVERIFY(script.done());
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
        QCOMPARE(merging.outcome().exitCode, exchange::exitDone);
        QCOMPARE(merging.outcome().message, std::string("合并了 1 组联系人。\n"));
        // Three contacts merged into one leave a count of 1. The card stood on record 3, which no
        // longer exists, so it has to move to the kept record.
        QCOMPARE(card_->text("标签2"), QStringLiteral("1"));
        QCOMPARE(card_->values().first(), QStringLiteral("甲"));
    }

    void requestWaitsWhileAMessageBoxIsOpen() {
        startCard();
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("翎卡簿"), QStringLiteral("等一下"),
                        QMessageBox::Ok, card_->card.widget());
        // The box is shown rather than executed, since exec would not return to the test. The
        // modality is set by hand before show, so that the whole application counts as blocked.
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        QTRY_VERIFY(QApplication::activeModalWidget() == &box);

        ClientImport client({vcardFile({"丁"})});
        // qWait keeps handling events, so the request is held back by the open box and not by a
        // sleeping thread. The unchanged count shows that nothing was taken in meanwhile.
        QTest::qWait(600);
        QVERIFY(!client.done());
        QCOMPARE(card_->text("标签2"), QStringLiteral("3"));

        box.close();
        QTRY_VERIFY_WITH_TIMEOUT(client.done(), 10000);
        QCOMPARE(client.outcome().exitCode, exchange::exitDone);
        QCOMPARE(card_->text("标签2"), QStringLiteral("4"));
    }

    // The first holds the program past the second in which its window shows; the second is
    // answered only after the first has ended.
    void secondRequestWaitsItsTurn() {
        startCard();
        std::atomic<bool> firstReady = false;
        std::atomic<bool> bothDone = false;
        Clock::time_point firstEnded;
        Clock::time_point secondReady;
        std::string failures;
        // This thread is created first but spins until the first request has begun, which fixes
        // the order of arrival at the door. The prefix makes failures non-empty even when
        // connecting failed and left no failure text.
        std::thread second([&] {
            while (!firstReady) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const auto door = exchange::HolderDoor::connect(contactFile());
            std::string failure;
            if (!door || !door->begin(importHello(), failure)) {
                failures += "second: " + failure;
            }
            secondReady = Clock::now();
            if (door) {
                door->finish(false);
            }
        });
        std::thread first([&] {
            {
                const auto door = exchange::HolderDoor::connect(contactFile());
                std::string failure;
                if (!door || !door->begin(importHello(), failure)) {
                    failures += "first: " + failure;
                }
                // Set even after a failure, because the other thread would otherwise spin for
                // ever. It also orders the writes to failures: this thread appends before the flag
                // is set, the other only after seeing it.
                firstReady = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                // Taken just before finish, so a second request that waited its turn must have a
                // later time. Taken after finish, the time could fall behind the second's answer
                // and fail a correct run.
                firstEnded = Clock::now();
                if (door) {
                    door->finish(false);
                }
            }
            // The inner block has already released the first door, so the second request can go
            // on. The second thread is joined here rather than on the test's thread, which must
            // keep running the card until bothDone is set.
            second.join();
            bothDone = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(bothDone, 15000);
        first.join();
        QVERIFY2(failures.empty(), failures.c_str());
        QVERIFY(secondReady > firstEnded);
        QCOMPARE(card_->text("标签2"), QStringLiteral("3"));
    }

    // The outcome box over the card stands alone for as long as the person leaves it open: the
    // request's progress window, made when the request came, never shows after it (it once did,
    // 4 s after the request came, over the box).
    void theOutcomeStandsAloneWhileItIsOpen() {
        startCard();
        std::atomic<bool> done = false;
        std::thread command([&] {
            const auto door = exchange::HolderDoor::connect(contactFile());
            if (door) {
                exchange::ImportOptions options;
                options.contactFile = contactFile();
                options.inputs = {vcardFile({"丁"})};
                options.holder = door.get();
                // Asks for the outcome in a box; show then sends the message to the program
                // holding the file, and the command's thread stays in that call while the script
                // below looks at the windows.
                options.boxes = true;
                door->show(exchange::importContacts(options).message);
            }
            done = true;
        });
        QStringList others;
        support::ModalScript script;
        script.then([&](QWidget* box) {
            QElapsedTimer open;
            open.start();
            // The watch lasts 4.5 seconds, longer than the 4 seconds at which the progress window
            // could appear. It waits in steps of 50 ms with events running, since a window that is
            // due could not show otherwise. Any visible window other than the box and the card is
            // noted by its class name.
            while (open.elapsed() < 4500) {
                QTest::qWait(50);
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (window->isVisible() && window != box && window != card_->card.widget()) {
                        others << window->metaObject()->className();
                    }
                }
            }
            support::pressMessageButton(box, QStringLiteral("确定"));
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        command.join();
        QVERIFY(script.done());
        QVERIFY2(others.isEmpty(), qPrintable(others.join(", ")));
        QCOMPARE(card_->text("标签2"), QStringLiteral("4"));
    }

    // 取消 pressed while the command still reads its files: its next batch is answered as
    // cancelled, nothing is kept.
    void cancelWhileTheCommandReadsIsToldAtItsNextBatch() {
        startCard();
        std::atomic<bool> done = false;
        bool cancelled = false;
        std::string failures;
        std::thread command([&] {
            const auto door = exchange::HolderDoor::connect(contactFile());
            std::string failure;
            exchange::door::Verdicts verdicts;
            // The first batch must be answered before the pause, so that 取消 comes with a card
            // already delivered and the final count can show that this card was not kept either.
            if (!door || !door->begin(importHello(), failure) ||
                !door->storeCards({}, oneCard("丁").cards, verdicts, failure)) {
                failures += "before: " + failure;
            }
            // Two seconds without a batch leave time for the progress window, which shows after
            // one second, to appear and for the script to press its button.
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            // A cancelled batch is still an answered one: storeCards has to return true here, and
            // the cancelling is read from verdicts. A false return would count as a failure of the
            // door.
            if (door && !door->storeCards({}, oneCard("戊").cards, verdicts, failure)) {
                failures += "after: " + failure;
            }
            cancelled = verdicts.cancelled;
            if (door) {
                door->finish(false);
            }
            done = true;
        });
        support::ModalScript script;
        script.then([](QWidget* window) {
            for (QPushButton* button : window->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("取消")) {
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        command.join();
        QVERIFY2(failures.empty(), failures.c_str());
        QVERIFY(script.done());
        QVERIFY(cancelled);
        QCOMPARE(card_->text("标签2"), QStringLiteral("3"));
    }

    // The first two rows break the conversation at its very first frame, the other two after a
    // Hello and a card. In each pair one row has a correct length with a bad body, the other a
    // length over the limit; maxFrameBytes + 1 is the smallest such length.
    void brokenRequestIsDroppedAndTheDoorServesOn_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("garbage") << QByteArray::fromStdString(framed("\xee garbage"));
        QTest::newRow("oversized length")
            << QByteArray::fromStdString(lengthOnly(exchange::door::maxFrameBytes + 1) + "xx");
        QTest::newRow("garbage after a stored card")
            << QByteArray::fromStdString(cardThen(framed(std::string("\x07", 1) + "junk")));
        QTest::newRow("oversized after a stored card")
            << QByteArray::fromStdString(cardThen(lengthOnly(0xffffffffu)));
    }
    void brokenRequestIsDroppedAndTheDoorServesOn() {
        QFETCH(QByteArray, bytes);
        startCard();
        {
            RawClient raw(bytes.toStdString());
            QTRY_VERIFY_WITH_TIMEOUT(raw.done(), 10000);
            QVERIFY(raw.dropped());
        }
        // Still 3, also in the rows that delivered a card before the break: a request cut off
        // midway leaves nothing behind. The import that follows then brings it to 4, which shows
        // that the door still answers.
        QCOMPARE(card_->text("标签2"), QStringLiteral("3"));
        ClientImport client({vcardFile({"丁"})});
        QTRY_VERIFY_WITH_TIMEOUT(client.done(), 10000);
        QCOMPARE(client.outcome().exitCode, exchange::exitDone);
        QCOMPARE(card_->text("标签2"), QStringLiteral("4"));
    }

    void socketLeftByAKilledProgramIsReplaced() {
        const std::string path = doorPath();
        QVERIFY(!path.empty());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        // bind creates the socket file, and closing the descriptor does not remove it. What stays
        // is a path with no listener, as after a killed program. The unlink before it is needed
        // because bind fails on a path that exists.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFile::exists(QString::fromStdString(path)));

        startCard();
        ClientImport client({vcardFile({"丁"})});
        QTRY_VERIFY_WITH_TIMEOUT(client.done(), 10000);
        QCOMPARE(client.outcome().exitCode, exchange::exitDone);
        QCOMPARE(card_->text("标签2"), QStringLiteral("4"));
    }

    void connectionFromAnotherUserIsRefused() {
        if (::geteuid() != 0) {
            QSKIP("needs root to connect as another user");
        }
        // The door has to be open before the fork, since the child tries to connect only once.
        startCard();
        const pid_t child =
            connectAsNobody(doorPath(), framed(exchange::door::encode(importHello())));
        int status = 0;
        pid_t ended = 0;
        // Polled without blocking, because this thread must go on serving the door while the child
        // waits. The wait macro may evaluate the condition again after it has held; once the child
        // is reaped another waitpid would fail and overwrite ended, so it is called only while
        // ended is 0.
        const auto reaped = [&] {
            if (ended == 0) {
                ended = ::waitpid(child, &status, WNOHANG);
            }
            return ended == child;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reaped(), 10000);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(card_->text("标签2"), QStringLiteral("3"));
    }

    // printed: what --help or --version prints instead of starting the card, by its first line.
    void programArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("printed");
        QTest::newRow("files") << QStringList{"a.vcf", "b.csv"} << QStringList{"a.vcf", "b.csv"}
                               << false << QString();
        // Only the first -- ends the options; the second one is taken as a file name, like the
        // names with a dash around it.
        QTest::newRow("after --, names with a dash")
            << QStringList{"a.vcf", "--", "-b.vcf", "--", "-reverse"}
            << QStringList{"a.vcf", "-b.vcf", "--", "-reverse"} << false << QString();
        QTest::newRow("--encoding takes its value") << QStringList{"--encoding", "gb18030", "a.csv"}
                                                    << QStringList{"a.csv"} << false << QString();
        QTest::newRow("a dash alone is a name")
            << QStringList{"-"} << QStringList{"-"} << false << QString();
        // One unknown option before -- refuses the whole line, so the files column is not compared
        // for this row.
        QTest::newRow("unknown option")
            << QStringList{"a.vcf", "--gui", "--", "b.vcf"} << QStringList{} << true << QString();
        QTest::newRow("--help") << QStringList{"--help"} << QStringList{} << false
                                << QStringLiteral("用法：");
        QTest::newRow("--version after a file")
            << QStringList{"a.vcf", "--version", "--", "b.vcf"} << QStringList{} << false
            << QStringLiteral("lingkabu ") + QString::fromLatin1(exchange::programVersion);
        QTest::newRow("after --, --help and --version are names")
            << QStringList{"--", "--help", "--version"} << QStringList{"--help", "--version"}
            << false << QString();
    }
    void programArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QFETCH(bool, refused);
        QFETCH(QString, printed);
        // All texts are stored before any pointer to them is taken, because a growing vector may
        // move its strings and leave argv pointing at old memory.
        std::vector<std::string> texts{"lingkabu"};
        for (const QString& argument : arguments) {
            texts.push_back(argument.toStdString());
        }
        std::vector<char*> argv;
        for (std::string& text : texts) {
            argv.push_back(text.data());
        }
        int argc = static_cast<int>(argv.size());
        // The names after -- are taken out first. The two later calls then see only what stands
        // before it, which is why --help after -- is a file name and prints nothing.
        const std::vector<std::string> named = app::cutAfterOptionsEnd(argc, argv.data());
        const QString information =
            QString::fromStdString(app::informationAsked(argc, argv.data()));
        QCOMPARE(information.section(QLatin1Char('\n'), 0, 0), printed);
        // A row that prints information ends here, as the card is not started and its files do not
        // matter.
        if (!printed.isEmpty()) {
            return;
        }
        const app::ProgramArguments parsed = app::parseProgramArguments(argc, argv.data(), named);
        QStringList got;
        for (const std::string& file : parsed.files) {
            got << QString::fromStdString(file);
        }
        QCOMPARE(!parsed.error.empty(), refused);
        if (!refused) {
            QCOMPARE(got, files);
        }
        // Checked for accepted rows as well, where the error is empty: an error message has to fit
        // on one line.
        QVERIFY(parsed.error.find('\n') == std::string::npos);
    }

    // The program itself, started with a file while this card is open: it hands the file over,
    // the outcome shows over this card, and it ends with the import's exit code.
    void openingAFileWhileTheCardIsOpenHandsItOver() {
        startCard();
        QProcess program;
        program.setProgram(programCopy());
        // The leading -- makes the path a file name whatever it begins with. The copy runs as a
        // process of its own, so only the door connects it with this card.
        program.setArguments({QStringLiteral("--"), QString::fromStdString(vcardFile({"丁"}))});
        QString outcome;
        support::ModalScript script;
        // Under the sanitizers the request may outlast the second after which progress shows.
        script.passOverProgressWindows().then([&outcome](QWidget* box) {
            outcome = support::messageText(box);
            support::pressMessageButton(box, QStringLiteral("确定"));
        });
        program.start();
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 15000);
        QVERIFY2(script.done(), "no outcome over the card");
        QVERIFY(script.unexpected().isEmpty());
        QCOMPARE(program.exitCode(), exchange::exitDone);
        QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()),
                 QStringLiteral("已交给正在运行的翎卡簿。\n"));
        QVERIFY(!outcome.isEmpty());
        QCOMPARE(card_->text("标签2"), QStringLiteral("4"));
    }

    // A start that finds the file held by a copy still opening its door waits for the door and
    // hands its files over, rather than saying the file is in use.
    void startThatLosesTheRaceHandsItsFilesOver() {
        // No card is started here: the engine alone holds the file, which gives the moment when
        // the file is taken but nobody answers at the door yet.
        contacts::RecordEngine& engine = contacts::recordEngine();
        QVERIFY(engine.openFile(contactFile()));
        QProcess program;
        program.start(programCopy(), {QString::fromStdString(vcardFile({"丁"}))});
        QVERIFY(program.waitForStarted());
        QTest::qWait(700);  // the start meets the held file and no door
        app::openDoor(contactFile());
        support::ModalScript script;
        script.passOverProgressWindows().then(support::acknowledge(QStringLiteral(
            "已导入 1 位联系人。\n联系人文件里有 1 组联系人可能是同一个人。要合并它们，请用 "
            "lingkabu-contacts duplicates --gui。")));
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 15000);
        // Closed before the checks below, so that one of them failing does not leave this door
        // open for the next test. The count of 4 is then the three contacts of init and the one
        // handed over.
        app::closeDoor();
        QVERIFY(script.done());
        QCOMPARE(program.exitCode(), exchange::exitDone);
        QCOMPARE(engine.recordCount(), 4);
    }

    // With no program holding the file: the card starts, takes the file in, and shows the
    // outcome over the card already drawn with the new count.
    void openingAFileStartsTheCardAndImportsIt() {
        const std::string input = vcardFile({"丁", "戊"});
        // runProgramWithFiles runs the program's whole life, so it gets a child process, and the
        // script sends what it sees back to the parent as lines of output.
        const support::ChildResult child = support::runInChild([&] {
            support::ModalScript script;
            script.passOverProgressWindows().then([](QWidget* box) {
                const toolkit::Window* card = toolkit::findWindow(app::mainWindowName);
                // Read while the outcome box is still open, so the reported 5, from three old and
                // two new records, proves that the card had been redrawn before the box came.
                const QLabel* count = card->widget()->findChild<QLabel*>(QStringLiteral("标签2"));
                support::reportToParent("count " + count->text().toStdString());
                support::pressMessageButton(box, QStringLiteral("确定"));
                // The closing is put off by 100 ms because this step still runs inside the box; by
                // then the box has been answered and the card can take the press that ends the
                // program.
                QTimer::singleShot(100, [] { app::onCloseLabelPressed(); });
            });
            app::runProgramWithFiles({input});
        });
        QVERIFY(child.exited);
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(QString::fromStdString(child.output), QStringLiteral("count 5\n"));
        QCOMPARE(support::readContactFile().size(), std::size_t{5});
    }

    // Counts damaged in a way only the check after the first card sees (a REPLACE in an earlier
    // block): the files the card was started with, and the door, wait for it; its repair is told
    // first, and the import counts from the mended counts.
    void theFilesStartedWithWaitForTheCheckOfTheCounts() {
        sqlite3* db = nullptr;
        sqlite3_open(contactFile().c_str(), &db);
        // Row 100 is added and row 2 is replaced in place, so the file really holds four records.
        // With the one imported card the right count is 5, which the second box and the final file
        // size both have to show.
        QCOMPARE(sqlite3_exec(db,
                              "INSERT INTO records (rowid, f1, f2, f3, f4, f5, f6, f7)"
                              " VALUES (100, '丁', '', '', '', '', '', '');"
                              "INSERT OR REPLACE INTO records (rowid, f1, f2, f3, f4, f5, f6, f7)"
                              " VALUES (2, '乙', '', '', '', '', '', '');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        const std::string input = vcardFile({"戊"});
        const support::ChildResult child = support::runInChild([&] {
            const auto count = [] {
                const toolkit::Window* card = toolkit::findWindow(app::mainWindowName);
                return card->widget()->findChild<QLabel*>(QStringLiteral("标签2"))->text();
            };
            support::ModalScript script;
            script.passOverProgressWindows()
                .then([&](QWidget* box) {
                    support::reportToParent(support::messageText(box).toStdString() + " door " +
                                            (app::doorIsOpen() ? "open" : "closed"));
                    support::pressMessageButton(box, QStringLiteral("确定"));
                })
                .then([&](QWidget* box) {
                    support::reportToParent(support::messageText(box).toStdString() + " count " +
                                            count().toStdString());
                    support::pressMessageButton(box, QStringLiteral("确定"));
                    QTimer::singleShot(100, [] { app::onCloseLabelPressed(); });
                });
            app::runProgramWithFiles({input});
        });
        QVERIFY(child.exited);
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(QString::fromStdString(child.output),
                 QStringLiteral("联系人文件里的记录计数不对，已经重新计算。 door closed\n"
                                "已导入 1 位联系人。\n"
                                "联系人文件里有 1 组联系人可能是同一个人。要合并它们，请用 "
                                "lingkabu-contacts duplicates --gui。 count 5\n"));
        QCOMPARE(support::readContactFile().size(), std::size_t{5});
    }

    void unknownOptionEndsTheProgramWithTwo() {
        QProcess program;
        program.start(programCopy(), {QStringLiteral("--nonsense")});
        // A blocking wait is enough here, because no card is open in this process and the started
        // copy ends by itself.
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 2);
        QCOMPARE(program.readAllStandardError().count('\n'), 1);
    }

  private:
    // Having the card on screen does not mean that the door is open, so a client started at once
    // might find none. The wait keeps events running until it is.
    void startCard() {
        card_ = std::make_unique<StartedCard>();
        QTRY_VERIFY_WITH_TIMEOUT(app::doorIsOpen(), 5000);
    }

    // A vCard file of one card per name.
    std::string vcardFile(const QStringList& names) {
        // The counter is raised for each file and never reset, since the folder is shared by all
        // tests and an earlier file must not be overwritten. All cards carry the same telephone
        // number, so cards from these files can count as possible duplicates of one another.
        const QString path = inputs_.filePath(QStringLiteral("cards%1.vcf").arg(++files_));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return {};
        }
        for (const QString& name : names) {
            file.write(
                ("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nTEL:10086\r\nEND:VCARD\r\n")
                    .toUtf8());
        }
        return path.toStdString();
    }

    // The program beside this test, so that it opens the same contact file.
    QString programCopy() { return support::programCopy(QStringLiteral(LINGKABU_PROGRAM)); }

    QTemporaryDir runtime_;
    QTemporaryDir inputs_;
    int files_ = 0;
    // Held by pointer so that each test decides when its card starts, after it has prepared the
    // contact file or the socket, and so that cleanup can end it. It stays null in tests that
    // start no card here.
    std::unique_ptr<StartedCard> card_;
};

QTEST_MAIN(DoorServerTest)
#include "door_server_test.moc"
