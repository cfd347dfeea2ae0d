// A request over a real local socket: the command's import and export through the door give
// what they give on a file of their own, and a conversation broken at either end, or garbage on
// the socket, leaves the held file as it was.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_reader.h"
#include "door/door_protocol.h"
#include "door/door_session.h"
#include "door/find_contacts.h"
#include "door/holder_door.h"
#include "formats/input_file.h"
#include "tests/door_client/environment_scope.h"
#include "tests/exchange/scratch_folder.h"

namespace {

using namespace exchange;

// The program's end of the conversation, over blocking reads and writes. It borrows the
// descriptor: DoorServer::run closes it after the request, and closing it here as well could hit a
// number already in use again.
class SocketChannel : public DoorChannel {
  public:
    explicit SocketChannel(int fd) : fd_(fd) {}

    // Gives one message a call. False means the conversation is over, whether by an oversized
    // frame, a closed connection or a socket error.
    bool receive(std::string& body) override {
        char buffer[4096];
        for (;;) {
            // The buffer is tried before the socket because one read can bring several frames.
            // Reading first could block for bytes that are already here.
            const door::FrameState state = door::takeFrame(received_, body);
            if (state != door::FrameState::incomplete) {
                return state == door::FrameState::complete;
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero means the other end closed and a negative result is an error. A frame begun but
            // not finished is dropped with it.
            if (n <= 0) {
                return false;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // MSG_NOSIGNAL turns a write to a command that has gone into a failed call; otherwise SIGPIPE
    // would end the whole test process. A short write counts as a failure.
    bool send(const std::string& body) override {
        const std::string bytes = door::frame(body);
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

  private:
    int fd_;
    // What was read beyond the last frame handed out, kept from one receive to the next.
    std::string received_;
};

// Stands in for the program's window and keeps what it was told. It is called on the server's
// thread, so the tests read its counts after the server has stopped.
struct RecordingHost : DoorHost {
    void started(bool, const std::string& startupId, const std::string&) override {
        startupIds.push_back(startupId);
    }
    // The return value tells the session whether to go on; false is the user's cancel.
    bool progress(const ImportProgress&) override {
        ++progressCalls;
        return !cancel;
    }
    bool ask(const std::string& question) override {
        questions.push_back(question);
        return answer;
    }
    void show(const std::string& message) override { shown.push_back(message); }
    void imported() override { ++importedCalls; }
    void ended() override { ++endedCalls; }

    // Set before the server starts, since nothing guards it against the serving thread.
    bool cancel = false;
    bool answer = true;
    std::vector<std::string> startupIds, questions, shown;
    int progressCalls = 0, importedCalls = 0, endedCalls = 0;
};

// Listens at the door of a contact file, one connection after another, until it goes; each is
// served by serve, or by the program's session on the engine.
class DoorServer {
  public:
    using Serve = std::function<void(int fd)>;

    // Binds and listens before it returns, so a client may connect at once, even before the thread
    // has run. The engine and the host are held by reference and must outlive the server.
    DoorServer(const std::string& contactFile, contacts::RecordEngine& engine, DoorHost& host,
               Serve serve = nullptr)
        : engine_(engine), host_(host), serve_(std::move(serve)) {
        std::string failure;
        // The path depends on the environment at this moment, so a test that changes the runtime
        // or cache folder has to do it first.
        path_ = door::doorPath(contactFile, failure);
        EXPECT_FALSE(path_.empty()) << failure;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the array is copied, which leaves the last zero of the cleared
        // address as terminator.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding fails where a socket file already exists, even a dead one. That is why stop()
        // unlinks the path: the next server on the same contact file needs it free.
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        // Started last, because run() uses the listener and the serve function straight away.
        thread_ = std::thread([this] { run(); });
    }
    // Also ends the thread when a failed ASSERT leaves the test early; destroying a joinable
    // std::thread would terminate the process.
    ~DoorServer() { stop(); }

    // Every connection so far served to its end.
    void stop() {
        // Makes a second call do nothing, so a test can stop the server itself and the destructor
        // can follow. The listener is closed after the join because run() polls it until then.
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            ::close(listener_);
            ::unlink(path_.c_str());
        }
    }
    const std::string& path() const { return path_; }

  private:
    // One connection at a time on this one thread: a second client waits in the listen queue until
    // the first is done.
    void run() {
        while (!stop_) {
            pollfd wait{listener_, POLLIN, 0};
            // The wait ends after 20 ms so that stop_ is looked at again. A blocking accept would
            // hold up the join until another client came.
            if (::poll(&wait, 1, 20) <= 0) {
                continue;
            }
            // Close-on-exec keeps the connection out of commands the tests start; a copy there
            // would hold it open after this side had closed it.
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // A serve function leaves the descriptor open, for it is closed below in both cases.
            if (serve_) {
                serve_(fd);
            } else {
                SocketChannel channel(fd);
                serveDoorRequest(channel, host_, engine_);
            }
            ::close(fd);
        }
    }

    contacts::RecordEngine& engine_;
    DoorHost& host_;
    Serve serve_;
    std::string path_;
    int listener_ = -1;
    // Atomic because the test's thread sets it while the serving thread reads it.
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// A contact with texts of its own. The readers pass views, so each record is copied before it is
// kept for a later comparison.
struct Record {
    std::vector<std::string> texts;
    std::string vcard, derived;
    // Compares the field texts, the card and the derived text, so two lists are equal only with
    // the same records in the same order.
    bool operator==(const Record&) const = default;
};

std::string fixture(const std::string& name) {
    return std::string(READING_FIXTURES) + "/" + name;
}

class DoorSessionTest : public exchangetest::ScratchFolder {
  protected:
    // The folder gets mode 0700 because a runtime folder that others can enter is passed over, and
    // the door would then be in the cache folder.
    void SetUp() override {
        ScratchFolder::SetUp();
        ASSERT_EQ(::mkdir(path("run").c_str(), 0700), 0);
        // Copied before setenv, which may invalidate the pointer that getenv gave.
        if (const char* before = std::getenv("XDG_RUNTIME_DIR")) {
            runtimeBefore_ = before;
        }
        ::setenv("XDG_RUNTIME_DIR", path("run").c_str(), 1);
    }
    // Closes the engine while its file still exists, and puts the environment back: a variable
    // that was not set before is unset, not left empty.
    void TearDown() override {
        engine_.closeFile();
        if (runtimeBefore_) {
            ::setenv("XDG_RUNTIME_DIR", runtimeBefore_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        ScratchFolder::TearDown();
    }

    // A contact file in a folder of its own (its copies go beside it) with these cards imported
    // and its twin in another; the engine holds the first, as the program would.
    void makeFiles(const std::string& name, const std::vector<std::string>& inputs) {
        // The name keeps cases of one test apart: "case0" gives case0/held/ming.edb and
        // case0/local/ming.edb.
        held_ = path(name + "/held/ming.edb");
        local_ = path(name + "/local/ming.edb");
        std::filesystem::create_directories(path(name + "/held"));
        std::filesystem::create_directories(path(name + "/local"));
        {
            // The braces end the maker's life before the import below opens the same file.
            contacts::RecordEngine maker;
            ASSERT_TRUE(maker.createFile(held_, contacts::contactFields()));
        }
        if (!inputs.empty()) {
            ImportOptions options;
            options.contactFile = held_;
            options.inputs = inputs;
            // Seeds cards that share a name too, so the file starts with all that the inputs hold.
            options.keepDuplicateNames = true;
            ASSERT_EQ(importContacts(options).exitCode, exitDone);
        }
        // Copied before the engine opens the first file, so both start from the same finished
        // bytes.
        std::filesystem::copy_file(held_, local_);
        ASSERT_TRUE(engine_.openFile(held_)) << engine_.lastErrorText();
    }

    // Reads through the open engine, and so sees what the program would see. Call it when no
    // request is being served, because the serving thread uses the same engine.
    std::vector<Record> heldRecords() {
        std::vector<Record> records;
        std::vector<contacts::FieldInfo> fields;
        contacts::EngineError error;
        EXPECT_TRUE(contacts::readOpenRecords(
            engine_, fields,
            [&](std::span<const std::string_view> texts, const contacts::StoredCardView& card) {
                records.push_back({{texts.begin(), texts.end()},
                                   std::string(card.vcard),
                                   std::string(card.derived)});
                // True asks for the next record; the reader on a closed file, below, takes a
                // callback without a result.
                return true;
            },
            error))
            << error.text;
        return records;
    }

    // Reads from disk without the fixture's engine. It serves for the twin, and for the held file
    // once the engine has closed it.
    static std::vector<Record> fileRecords(const std::string& file) {
        std::vector<Record> records;
        std::vector<contacts::FieldInfo> fields;
        contacts::EngineError error;
        EXPECT_TRUE(contacts::readRecordFileWithCards(
            file, fields,
            [&](std::span<const std::string_view> texts, const contacts::StoredCardView& card) {
                records.push_back({{texts.begin(), texts.end()},
                                   std::string(card.vcard),
                                   std::string(card.derived)});
            },
            error))
            << error.text;
        return records;
    }

    // A plain connection to the door, for bytes no client would send.
    static int rawConnection(const std::string& doorPath) {
        // The caller owns the descriptor returned and closes it.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, doorPath.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    std::optional<std::string> runtimeBefore_;
    std::string held_, local_;
    contacts::RecordEngine engine_;
    RecordingHost host_;
};

// Names and numbers follow the index, so a result can be foretold: card 12 is 人12 with 13912. The
// index starts at 0 and record numbers at 1, so it is record 13.
std::string manyCards(int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:人" + std::to_string(k) + "\r\nTEL:139" +
                std::to_string(k) + "\r\nNOTE:留着\r\nEND:VCARD\r\n";
    }
    return text;
}

// Each case runs the same import twice, first on the twin without a door and then through the
// door, and compares exit code, message and records.
TEST_F(DoorSessionTest, AnImportThroughTheDoorEndsAsOneOnTheCommandsOwnFile) {
    const std::string many = write("many.vcf", manyCards(600));
    // The last row opens a quote that is never closed, which gives the import one row to take and
    // one to refuse.
    const std::string refusing = write("refusing.csv", "姓名\n丙\n\"未完\n");
    struct Case {
        const char* label;
        std::vector<std::string> seed;
        std::vector<std::string> inputs;
        bool dryRun, skipRefused, keepDuplicateNames;
    };
    const Case cases[] = {
        {"cards of every kind, duplicates skipped",
         {fixture("ours.vcf")},
         {fixture("ours.vcf"), fixture("v30_group_photo_label.vcf"),
          fixture("mail_program_zh.csv")},
         false,
         false,
         false},
        {"batches of cards, duplicates kept", {many}, {many}, false, false, true},
        {"a refusal: nothing imported", {}, {fixture("ours.vcf"), refusing}, false, false, false},
        {"a refusal skipped", {}, {fixture("ours.vcf"), refusing}, false, true, false},
        {"a dry run", {fixture("ours.vcf")}, {many}, true, false, false},
    };
    int k = 0;
    for (const Case& one : cases) {
        SCOPED_TRACE(one.label);
        // The engine still holds the previous case's file and has to let go before makeFiles opens
        // the next.
        engine_.closeFile();
        makeFiles("case" + std::to_string(k++), one.seed);
        ImportOptions options;
        options.inputs = one.inputs;
        options.dryRun = one.dryRun;
        options.skipRefused = one.skipRefused;
        options.keepDuplicateNames = one.keepDuplicateNames;
        options.contactFile = local_;
        const Outcome local = importContacts(options);
        // A refusal is a fair result to compare, but two imports that could not run would agree
        // without proving anything.
        ASSERT_NE(local.exitCode, exitCannotRun) << local.message;
        // Counted before the server starts, while this thread still has the engine to itself.
        const std::size_t countBefore = heldRecords().size();

        RecordingHost host;
        DoorServer server(held_, engine_, host);
        auto door = HolderDoor::connect(held_);
        ASSERT_TRUE(door);
        options.contactFile = held_;
        // The holder sends the import to the door; the file's path alone would lead to a file that
        // the engine has open.
        options.holder = door.get();
        const Outcome held = importContacts(options);
        // The connection goes first: stop() joins the serving thread, which may still be waiting
        // for a message on it.
        door.reset();
        server.stop();

        EXPECT_EQ(held.exitCode, local.exitCode);
        EXPECT_EQ(held.message, local.message);
        // One list comes from the open engine and the other from disk, so the cards and derived
        // texts must match as well as the fields.
        EXPECT_EQ(heldRecords(), fileRecords(local_));
        EXPECT_EQ(host.endedCalls, 1);
        // The card is redrawn once after a commit that added records.
        EXPECT_EQ(host.importedCalls, heldRecords().size() > countBefore ? 1 : 0);
    }
}

// One server answers all three exports in turn, each over a connection of its own.
TEST_F(DoorSessionTest, AnExportThroughTheDoorWritesTheSameBytes) {
    makeFiles("export", {fixture("ours.vcf"), fixture("v30_group_photo_label.vcf"),
                         fixture("mail_program_zh.csv"), write("many.vcf", manyCards(700))});
    DoorServer server(held_, engine_, host_);
    struct Case {
        const char* output;
        VCardVersion version;
    };
    for (const Case one : {Case{"out.vcf", VCardVersion::v30}, Case{"out.vcf", VCardVersion::v40},
                           Case{"out.csv", VCardVersion::v30}}) {
        SCOPED_TRACE(one.output);
        ExportOptions options;
        options.output = path(one.output);
        options.version = one.version;
        options.contactFile = local_;
        const Outcome local = exportContacts(options);
        ASSERT_EQ(local.exitCode, exitDone) << local.message;
        const std::string expected = read(options.output);
        // Both exports use the same output path. With the first result gone, a door export that
        // wrote nothing cannot pass on the old file.
        std::filesystem::remove(options.output);

        auto door = HolderDoor::connect(held_);
        ASSERT_TRUE(door);
        options.contactFile = held_;
        options.holder = door.get();
        const Outcome held = exportContacts(options);
        EXPECT_EQ(held.exitCode, local.exitCode);
        EXPECT_EQ(held.message, local.message);
        EXPECT_EQ(read(options.output), expected);
    }
}

// find gives the same lines through the door as on the file itself, and leaves the card's
// cursor where it was.
TEST_F(DoorSessionTest, AFindThroughTheDoorAnswersAsOnTheFile) {
    makeFiles("find", {write("many.vcf", manyCards(30))});
    // Puts the cursor on record 30, away from where a search from the top would leave it, so that
    // a moved cursor shows.
    engine_.goLast();
    DoorServer server(held_, engine_, host_);
    // A name with and without a limit, the start of a telephone number, and a text that none of
    // the cards holds.
    for (const door::FindRun& run : {door::FindRun{"人1", 0}, door::FindRun{"人1", 3},
                                     door::FindRun{"1392", 0}, door::FindRun{"没有", 0}}) {
        SCOPED_TRACE(run.text);
        contacts::RecordEngine local;
        ASSERT_TRUE(local.openFile(local_));
        const Outcome expected = findOn(local, run.text, run.limit);
        local.closeFile();
        auto door = HolderDoor::connect(held_);
        ASSERT_TRUE(door);
        const Outcome held = door->find(run);
        EXPECT_EQ(held.exitCode, expected.exitCode);
        EXPECT_EQ(held.message, expected.message);
    }
    // Thirty cards give records 1 to 30, and four searches later the cursor is still on the last.
    EXPECT_EQ(engine_.recordNumber(), 30);
    contacts::RecordEngine local;
    ASSERT_TRUE(local.openFile(local_));
    // Spelled out once, so that two equal but wrong answers cannot pass. 人1 is record 2, 人10 and
    // 人11 are 11 and 12, and the limit of 3 cuts off 人12 and the rest. The last column is empty
    // because the cards have no mail address.
    EXPECT_EQ(findOn(local, "人1", 3).message,
              "2\t人1\t1391\t\n11\t人10\t13910\t\n12\t人11\t13911\t\n");
    // Finding nothing is reported by the exit code as well.
    EXPECT_EQ(findOn(local, "没有", 0).exitCode, exitRefused);
}

// A card larger than a frame to the program may be, held from before the one-card bound, still
// goes out through the door.
TEST_F(DoorSessionTest, AnExportThroughTheDoorTakesACardLargerThanAFrame) {
    // Raised to 104,857,600 bytes for the seeding alone. The 70 notes of 1,048,576 letters come to
    // 73,400,320, so the card fits under it; the limit is set to 0 again before the door opens.
    setCardLimitForTesting(std::size_t(100) << 20);
    std::string large = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:大\r\n";
    for (int k = 0; k < 70; ++k) {
        large += "NOTE:" + std::string(1 << 20, 'n') + "\r\n";
    }
    makeFiles("large", {write("large.vcf", large + "END:VCARD\r\n")});
    setCardLimitForTesting(0);
    DoorServer server(held_, engine_, host_);
    auto door = HolderDoor::connect(held_);
    ASSERT_TRUE(door);
    ExportOptions options;
    options.output = path("out.vcf");
    options.contactFile = held_;
    options.holder = door.get();
    const Outcome held = exportContacts(options);
    ASSERT_EQ(held.exitCode, exitDone) << held.message;
    // The output holds this one card and is longer than the largest frame, so the card must have
    // come through in more than one.
    EXPECT_GT(std::filesystem::file_size(options.output), std::uintmax_t(door::maxFrameBytes));
}

// Plays the command by hand: it begins, stores one card, and then goes without a finish.
TEST_F(DoorSessionTest, ACommandGoneMidImportLeavesTheFileAsItWas) {
    makeFiles("gone", {fixture("ours.vcf")});
    const std::vector<Record> before = heldRecords();
    DoorServer server(held_, engine_, host_);
    {
        // Lives in this block only; its end closes the connection, which is all the program learns
        // of the command's going.
        auto door = HolderDoor::connect(held_);
        ASSERT_TRUE(door);
        std::string failure;
        ASSERT_TRUE(door->begin(door::Hello{}, failure)) << failure;
        door::Cards cards;
        cards.cards.push_back({{"新人", "", "", "", "", "", ""}, {}, ""});
        door::Verdicts verdicts;
        ASSERT_TRUE(door->storeCards(cards.progress, cards.cards, verdicts, failure)) << failure;
        ASSERT_EQ(verdicts.verdicts.size(), 1u);
        // The card had been taken into the held file's import, so there is something to roll back.
        EXPECT_EQ(verdicts.verdicts[0].kind, CardVerdict::Kind::stored);
    }
    // After the join the rollback is over, and the engine may be read from this thread.
    server.stop();
    EXPECT_FALSE(engine_.importOpen());
    EXPECT_EQ(heldRecords(), before);
    EXPECT_EQ(host_.importedCalls, 0);
    EXPECT_EQ(host_.endedCalls, 1);
    // Read again from disk, since the engine's own view could hide a card that had reached the
    // file.
    engine_.closeFile();
    EXPECT_EQ(fileRecords(held_), before);
}

TEST_F(DoorSessionTest, CancelledInTheProgramNothingIsImported) {
    makeFiles("cancelled", {fixture("ours.vcf")});
    const std::vector<Record> before = heldRecords();
    // Set before the server exists, so the first progress report is already answered with a
    // cancel.
    host_.cancel = true;
    DoorServer server(held_, engine_, host_);
    auto door = HolderDoor::connect(held_);
    ASSERT_TRUE(door);
    ImportOptions options;
    options.contactFile = held_;
    options.inputs = {write("many.vcf", manyCards(300))};
    options.holder = door.get();
    const Outcome outcome = importContacts(options);
    door.reset();
    server.stop();
    EXPECT_EQ(outcome.exitCode, exitRefused);
    EXPECT_EQ(outcome.message, "导入已取消，没有导入任何联系人。\n");
    // Shows that the host was asked; the refusal did not come from something earlier.
    EXPECT_GT(host_.progressCalls, 0);
    EXPECT_EQ(host_.importedCalls, 0);
    EXPECT_EQ(heldRecords(), before);
}

// A program that reads the conversation as it should, and drops it on the first message of a
// type.
DoorServer::Serve droppingAt(door::Type type) {
    // The type is captured by value because the function outlives this call. Returning from it is
    // the drop: run() then closes the connection.
    return [type](int fd) {
        SocketChannel channel(fd);
        std::string body;
        // The message of the given type is read but not answered. With finish, for example, hello
        // gets a Ready, cards get their verdicts, and the finish gets a closed connection.
        while (channel.receive(body) && door::typeOf(body) != static_cast<std::uint8_t>(type)) {
            door::Cards cards;
            // Decoding doubles as the test for the type, since no other message's body decodes as
            // cards.
            if (door::decode(body, cards)) {
                door::Verdicts verdicts;
                // One default verdict for each card, so that the count agrees with the batch it
                // answers.
                verdicts.verdicts.resize(cards.cards.size());
                channel.send(door::encode(verdicts));
            } else if (door::typeOf(body) == static_cast<std::uint8_t>(door::Type::hello)) {
                channel.send(door::encode(door::Ready{}));
            } else {
                channel.send(door::encode(door::Finished{}));
            }
        }
    };
}

// What the command may say depends on how far it came. Before the finish nothing can have been
// committed, and a dry run commits nothing at all; once a real finish is sent, a lost answer
// leaves both outcomes possible.
TEST_F(DoorSessionTest, AProgramGoneMidImportIsToldAsRolledBackOrAsNotKnown) {
    makeFiles("dropped", {});
    struct Case {
        door::Type dropAt;
        bool dryRun;
        const char* told;
    };
    const Case cases[] = {
        {door::Type::hello, false, "没有导入任何联系人"},
        {door::Type::cards, false, "没有导入任何联系人"},
        {door::Type::finish, true, "没有导入任何联系人"},
        {door::Type::finish, false, "不能确定"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(static_cast<int>(one.dropAt));
        // The engine is handed over but not used: the dropping function answers in its place.
        DoorServer server(held_, engine_, host_, droppingAt(one.dropAt));
        auto door = HolderDoor::connect(held_);
        ASSERT_TRUE(door);
        ImportOptions options;
        options.contactFile = held_;
        options.inputs = {fixture("ours.vcf")};
        options.dryRun = one.dryRun;
        options.holder = door.get();
        const Outcome outcome = importContacts(options);
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        EXPECT_NE(outcome.message.find(one.told), std::string::npos) << outcome.message;
        EXPECT_EQ(outcome.message.back(), '\n');
    }
}

// A frame's length or a version as the door sends it, lowest byte first: 1000 is 0x3E8 and becomes
// E8 03 00 00.
std::string u32(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// The first three cases fail at the first message. The others start with a good hello and a good
// batch, so the bad message arrives with an import open.
TEST_F(DoorSessionTest, GarbageAtTheDoorEndsTheRequestRolledBack) {
    makeFiles("garbage", {fixture("ours.vcf")});
    const std::vector<Record> before = heldRecords();
    const std::string hello = door::frame(door::encode(door::Hello{}));
    door::Cards one;
    one.cards.push_back({{"新人", "", "", "", "", "", ""}, {}, ""});
    const std::string cards = door::frame(door::encode(one));
    // Kept without its frame so that it can be cut and framed anew: the frame's length is then
    // right and the message inside is three bytes short.
    const std::string cardsBody = door::encode(one);
    struct Case {
        const char* label;
        std::string bytes;
    };
    const Case cases[] = {
        {"not a message", door::frame("hello, door")},
        {"an oversized frame", u32(door::maxFrameBytes + 1) + "x"},
        {"a frame cut short", u32(1000) + "short"},
        {"an unknown type after a batch", hello + cards + door::frame("\xEE")},
        {"a batch that does not decode",
         hello + cards + door::frame(cardsBody.substr(0, cardsBody.size() - 3))},
        {"an answer where a question goes",
         hello + cards + door::frame(door::encode(door::Answer{}))},
        {"a second finish", hello + cards + door::frame(door::encode(door::Finish{false})) +
                                door::frame(door::encode(door::Finish{true}))},
    };
    for (const Case& garbage : cases) {
        SCOPED_TRACE(garbage.label);
        RecordingHost host;
        DoorServer server(held_, engine_, host);
        const int fd = rawConnection(server.path());
        // Sent whole before anything is read. Closing only the writing side afterwards ends the
        // program's wait for the rest of a cut frame, while its answers can still come back.
        ASSERT_EQ(::send(fd, garbage.bytes.data(), garbage.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(garbage.bytes.size()));
        ::shutdown(fd, SHUT_WR);
        // The program answers what made sense, and then ends the request.
        std::string answers;
        char buffer[4096];
        // Reads until the program closes its end, which it does when the request is over.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answers.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        server.stop();
        // The host hears of the end even when no request ever began.
        EXPECT_EQ(host.endedCalls, 1);
        EXPECT_EQ(host.importedCalls, 0);
        EXPECT_FALSE(engine_.importOpen());
        EXPECT_EQ(heldRecords(), before);
        std::string body;
        // True when the bytes start with the hello. Then the first answer must be Ready; what
        // follows differs by case and is not looked at.
        if (garbage.bytes.rfind(hello, 0) == 0) {
            ASSERT_EQ(door::takeFrame(answers, body), door::FrameState::complete);
            EXPECT_EQ(door::typeOf(body), static_cast<std::uint8_t>(door::Type::ready));
        } else {
            // Without a hello that makes sense the program says nothing at all.
            EXPECT_EQ(answers, "");
        }
    }
}

TEST_F(DoorSessionTest, QuestionsAndOutcomesGoToTheCardAndAnotherVersionIsRefused) {
    makeFiles("boxes", {});
    DoorServer server(held_, engine_, host_);
    {
        auto door = HolderDoor::connect(held_);
        ASSERT_TRUE(door);
        door::Hello hello;
        hello.boxes = true;
        hello.startupId = "start-1";
        std::string failure;
        ASSERT_TRUE(door->begin(hello, failure)) << failure;
        // Starts as false, so a true can only have come from the host's answer through the door.
        bool yes = false;
        ASSERT_TRUE(door->ask("要导入其余的吗？", yes, failure)) << failure;
        EXPECT_TRUE(yes);
        // Ends the turn without an import, which is why importedCalls is still 0 below.
        EXPECT_TRUE(door->finish(false).ok);
        // The conversation outlives the finish: the outcome is known only then, and goes to the
        // card over the same connection.
        EXPECT_TRUE(door->show("没有导入任何联系人。\n"));
    }
    {
        // A later protocol: the command is told why, and nothing else happens.
        const int fd = rawConnection(server.path());
        // The body stops right after the version, which is as far as the program reads in a
        // version that is not its own.
        const std::string later =
            door::frame(std::string(1, char(door::Type::hello)) + u32(door::protocolVersion + 1));
        ASSERT_EQ(::send(fd, later.data(), later.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(later.size()));
        std::string answers, body;
        char buffer[4096];
        // The writing side stays open here, so the loop ends only because the program closes the
        // connection after refusing.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answers.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        ASSERT_EQ(door::takeFrame(answers, body), door::FrameState::complete);
        door::Refused refused;
        ASSERT_TRUE(door::decode(body, refused));
        EXPECT_NE(refused.reason.find("版本"), std::string::npos);
    }
    server.stop();
    // One entry for two connections: the caller refused for its version never reaches started().
    EXPECT_EQ(host_.startupIds, std::vector<std::string>{"start-1"});
    EXPECT_EQ(host_.questions, std::vector<std::string>{"要导入其余的吗？"});
    EXPECT_EQ(host_.shown, std::vector<std::string>{"没有导入任何联系人。\n"});
    // Both connections count, the refused one too, so ended() can come without a started() before
    // it.
    EXPECT_EQ(host_.endedCalls, 2);
    EXPECT_EQ(host_.importedCalls, 0);
}

// A refusal the command settles before it asks for a turn stands over the card all the same, not
// in a box of the command's own beside it.
TEST_F(DoorSessionTest, AnOutcomeSettledBeforeAnyRequestIsShownOverTheCard) {
    makeFiles("early", {});
    // Fourteen bytes: the eleven characters, a zero, a one, and the literal's own closing zero.
    // The length is needed because the text would otherwise end at the first zero.
    const std::string garbage = write("garbage.vcf", std::string("BEGIN:VCARD\0\x01", 14));
    DoorServer server(held_, engine_, host_);
    std::vector<std::string> told;
    // A file that does not exist and one that is no card: both fail while the inputs are read.
    for (const std::string& input : {path("missing.vcf"), garbage}) {
        auto door = HolderDoor::connect(held_);
        ASSERT_TRUE(door);
        ImportOptions options;
        options.contactFile = held_;
        options.inputs = {input};
        options.holder = door.get();
        const Outcome outcome = importContacts(options);
        EXPECT_EQ(outcome.exitCode, exitCannotRun) << input;
        // No begin() has gone out on this door, so the program has to take a show as the first
        // message.
        EXPECT_TRUE(door->show(outcome.message)) << input;
        told.push_back(outcome.message);
    }
    {
        auto door = HolderDoor::connect(held_);
        ASSERT_TRUE(door);
        ExportOptions options;
        options.contactFile = held_;
        // The export is aimed at the contact file itself, which is refused before any record is
        // asked for.
        options.output = held_;
        options.holder = door.get();
        const Outcome outcome = exportContacts(options);
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        EXPECT_TRUE(door->show(outcome.message));
        told.push_back(outcome.message);
    }
    server.stop();
    // The same texts in the same order, one for each of the three connections.
    EXPECT_EQ(host_.shown, told);
    EXPECT_EQ(host_.importedCalls, 0);
    EXPECT_TRUE(heldRecords().empty());
}

TEST_F(DoorSessionTest, NoDoorMeansNoHolderUntilTheProgramOpensIt) {
    makeFiles("none", {});
    EXPECT_EQ(HolderDoor::connect(held_), nullptr);
    // A socket left by a program that has ended: nobody listens there.
    std::string failure;
    const std::string doorPath = door::doorPath(held_, failure);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, doorPath.c_str(), sizeof address.sun_path - 1);
    // Bound but never listened on, then closed. Closing does not remove the socket file, so the
    // path exists and a connection to it is refused.
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(left);
    EXPECT_EQ(HolderDoor::connect(held_), nullptr);

    // A program that opens its door a moment after the command found the file held.
    std::optional<DoorServer> server;
    // Takes the dead socket away first, since binding to an existing path fails.
    std::thread opening([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ::unlink(doorPath.c_str());
        server.emplace(held_, engine_, host_);
    });
    // The door opens after about 250 ms, well inside the 3000 allowed. Declared after the server,
    // the connection is also destroyed before it, so the server's join does not wait on it.
    auto door = HolderDoor::connectWithin(held_, 3000);
    // Joined before the check and before the server is used or destroyed, as the thread writes to
    // it.
    opening.join();
    EXPECT_NE(door, nullptr);
}

// The command itself: through the door when one answers; when it found the file held before the
// program had opened its door, through the door once it opens; told to wait after a second.
TEST_F(DoorSessionTest, TheCommandTakesItsImportToTheDoor) {
    const std::string input = write("three.vcf", manyCards(3));
    struct Case {
        const char* label;
        int opensAfter;  // ms; 0: open before the command starts
        int readyAfter;  // ms
        bool toldToWait;
    };
    const Case cases[] = {
        {"a door open", 0, 0, false},
        {"a door opened after the command found the file held", 500, 0, false},
        {"a program busy for more than a second", 0, 1300, true},
    };
    int k = 0;
    for (const Case& one : cases) {
        SCOPED_TRACE(one.label);
        engine_.closeFile();
        makeFiles("command" + std::to_string(k++), {});
        RecordingHost host;
        const int readyAfter = one.readyAfter;
        contacts::RecordEngine& engine = engine_;
        // The wait comes after the connection is accepted: the command is connected but has no
        // answer yet, as with a busy program.
        const auto serve = [&host, &engine, readyAfter](int fd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(readyAfter));
            SocketChannel channel(fd);
            serveDoorRequest(channel, host, engine);
        };
        std::optional<DoorServer> server;
        if (one.opensAfter == 0) {
            server.emplace(held_, engine_, host, serve);
        }
        // Started in every case, so the join needs no condition; with the door already open it
        // does nothing.
        std::thread opening([&] {
            if (one.opensAfter > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(one.opensAfter));
                server.emplace(held_, engine_, host, serve);
            }
        });
        // The two outputs go to separate files because the notice to wait belongs on the error
        // output and must not mix with the result.
        const std::string command = std::string(LINGKABU_CONTACTS) + " import --file " + held_ +
                                    " " + input + " > " + path("said.txt") + " 2> " +
                                    path("warned.txt");
        const int status = std::system(command.c_str());
        // The thread may still be filling the optional, so it is joined before the reset.
        opening.join();
        // Stops the server, so the host's counts and the engine can be read below.
        server.reset();
        EXPECT_EQ(status, 0) << read(path("warned.txt"));
        EXPECT_EQ(read(path("said.txt")).rfind("已导入 3 位联系人", 0), 0u)
            << read(path("said.txt"));
        // Compared whole: a door 500 ms late must bring no notice, and 1300 ms without an answer
        // brings it exactly once.
        EXPECT_EQ(read(path("warned.txt")), one.toldToWait ? "等待翎卡簿…\n" : "");
        EXPECT_EQ(heldRecords().size(), 3u);
        EXPECT_EQ(host.importedCalls, 1);
    }
}

// No runtime folder, and the shared /tmp name another user could make first is taken by a link
// to a folder anyone can enter: the command still finds the program's door, in the user's cache.
TEST_F(DoorSessionTest, WithoutARuntimeFolderTheDoorIsInTheUsersOwnCache) {
    doortest::EnvironmentScope environment;
    // Undoes the runtime folder that SetUp gave. It has to come before the server, which works out
    // its path when it is built, and before the command, which inherits the environment.
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    environment.set("XDG_CACHE_HOME", path("cache"));
    const std::string shared = "/tmp/lingkabu-" + std::to_string(::geteuid());
    std::error_code missing;
    // Looks at the name itself without following a link, so a link that leads nowhere also counts
    // as taken. If the name is in use, the test leaves it alone and runs without the planted link.
    const bool planted = !std::filesystem::exists(std::filesystem::symlink_status(shared, missing));
    if (planted) {
        std::filesystem::create_directory(path("anyone"));
        ASSERT_EQ(::chmod(path("anyone").c_str(), 0777), 0);
        std::filesystem::create_directory_symlink(path("anyone"), shared);
    }
    makeFiles("cached", {});
    const std::string input = write("one.vcf", manyCards(3));
    std::optional<DoorServer> server;
    server.emplace(held_, engine_, host_);
    // Checked before the command runs, so a door in the wrong folder shows as such and not only as
    // a failed import.
    EXPECT_EQ(server->path().rfind(path("cache/lingkabu-door/"), 0), 0u) << server->path();
    const std::string command = std::string(LINGKABU_CONTACTS) + " import --file " + held_ + " " +
                                input + " > " + path("said.txt") + " 2> " + path("warned.txt");
    const int status = std::system(command.c_str());
    server.reset();
    // Removes the link, not the folder behind it, and only when this test made it. It comes before
    // the results are checked, so the shared name is free again.
    if (planted) {
        std::filesystem::remove(shared);
    }
    EXPECT_EQ(status, 0) << read(path("warned.txt"));
    EXPECT_EQ(read(path("said.txt")).rfind("已导入 3 位联系人", 0), 0u) << read(path("said.txt"));
    EXPECT_EQ(heldRecords().size(), 3u);
}

}  // namespace
