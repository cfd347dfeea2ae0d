// The command's client of the door: a blocking local socket, one request on it from Hello to
// the end. Whatever the program answers that is not the answer expected ends the request as a
// dropped connection does: the program rolls back once the command closes.
#include "door/holder_door.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace exchange {

namespace {

constexpr int waitBeforeSaying = 1000;  // ms
constexpr int retryEvery = 100;         // ms

const char* const droppedDuringImport =
    "翎卡簿断开了连接，这次导入已经撤销，没有导入任何联系人。\n";
const char* const droppedDuringExport = "翎卡簿断开了连接，导出没有完成。\n";
const char* const droppedAtCommit =
    "翎卡簿在提交导入时断开了连接，不能确定联系人是否已经导入。"
    "要查看，请看翎卡簿上的记录总数，或者导出联系人。\n";

// A connected socket to the door at path, or -1.
int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc = 0;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    // No socket, or one that nobody listens at any more, means no program holds the file; any
    // other failure leaves the command to find out for itself too.
    if (rc != 0 || !door::peerIsSameUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool endsWithBreak(const std::string& text) {
    return !text.empty() && text.back() == '\n';
}

}  // namespace

HolderDoor::HolderDoor(int socketDescriptor) : fd_(socketDescriptor) {}

HolderDoor::~HolderDoor() {
    ::close(fd_);
}

door::Hello HolderDoor::hello(door::Request request) {
    door::Hello hello;
    hello.request = request;
    hello.startupId = environment("DESKTOP_STARTUP_ID");
    hello.activationToken = environment("XDG_ACTIVATION_TOKEN");
    return hello;
}

std::unique_ptr<HolderDoor> HolderDoor::connect(const std::string& contactFile) {
    std::string failure;
    const std::string path = door::doorPath(contactFile, failure);
    if (path.empty()) {
        return nullptr;
    }
    const int fd = connectTo(path);
    return fd < 0 ? nullptr : std::unique_ptr<HolderDoor>(new HolderDoor(fd));
}

std::unique_ptr<HolderDoor> HolderDoor::connectWithin(const std::string& contactFile,
                                                      int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (auto door = connect(contactFile)) {
            return door;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(retryEvery));
    }
}

bool HolderDoor::send(const std::string& body, std::string& failure) {
    const std::string bytes = door::frame(body);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A program that has gone must not end the command with SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failure = droppedDuringImport;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool HolderDoor::receive(std::string& body, std::string& failure) {
    char buffer[1 << 16];
    for (;;) {
        switch (door::takeFrame(received_, body, door::maxHolderFrameBytes)) {
            case door::FrameState::complete:
                return true;
            case door::FrameState::oversized:
                failure = droppedDuringImport;
                return false;
            case door::FrameState::incomplete:
                break;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failure = droppedDuringImport;
            return false;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool HolderDoor::begin(const door::Hello& hello, std::string& failure) {
    const char* const dropped =
        hello.request == door::Request::import ? droppedDuringImport : droppedDuringExport;
    if (!send(door::encode(hello), failure)) {
        failure = dropped;
        return false;
    }
    // The program answers once no window of its own stands in the way and no other request runs.
    pollfd wait{fd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&wait, 1, waitBeforeSaying);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        std::fputs("等待翎卡簿…\n", stderr);
        std::fflush(stderr);
    }
    std::string body;
    if (!receive(body, failure)) {
        failure = dropped;
        return false;
    }
    if (door::Ready answer; door::decode(body, answer)) {
        begun_ = true;
        return true;
    }
    if (door::Refused refused; door::decode(body, refused) && endsWithBreak(refused.reason)) {
        failure = refused.reason;
        return false;
    }
    failure = dropped;
    return false;
}

bool HolderDoor::storeCards(const ImportProgress& progress, const std::vector<CardToStore>& cards,
                            door::Verdicts& verdicts, std::string& failure) {
    std::string body;
    if (!send(door::encodeCards(progress, cards), failure) || !receive(body, failure)) {
        return false;
    }
    // Cancelled, there are no verdicts; else one for each card.
    if (!door::decode(body, verdicts) ||
        (!verdicts.cancelled && verdicts.verdicts.size() != cards.size())) {
        failure = droppedDuringImport;
        return false;
    }
    return true;
}

bool HolderDoor::ask(const std::string& question, bool& yes, std::string& failure) {
    std::string body;
    door::Answer answer;
    if (!send(door::encode(door::Ask{question}), failure) || !receive(body, failure) ||
        !door::decode(body, answer)) {
        failure = droppedDuringImport;
        return false;
    }
    yes = answer.yes;
    return true;
}

ImportFinish HolderDoor::finish(bool commit) {
    std::string failure;
    // A Finish that could not be sent never reached the program: it rolled back.
    if (!send(door::encode(door::Finish{commit}), failure)) {
        return {false, 0, droppedDuringImport, {}};
    }
    std::string body;
    door::Finished finished;
    if (!receive(body, failure) || !door::decode(body, finished) ||
        (!finished.outcome.ok && !endsWithBreak(finished.outcome.failure))) {
        return {false, 0, commit ? droppedAtCommit : droppedDuringImport, {}};
    }
    return finished.outcome;
}

bool HolderDoor::readRecords(const contacts::CardVisitor& visit, std::size_t& fieldCount,
                             std::string& failure) {
    if (!begin(hello(door::Request::exportCards), failure)) {
        return false;
    }
    std::vector<std::string_view> texts;
    if (!send(door::encode(door::NextRecords{}), failure)) {
        failure = droppedDuringExport;
        return false;
    }
    for (;;) {
        std::string body;
        door::Records records;
        if (!receive(body, failure) || !door::decode(body, records)) {
            failure = droppedDuringExport;
            return false;
        }
        // Asked at once, so that the program reads the next batch while this one is written.
        if (!records.end && !send(door::encode(door::NextRecords{}), failure)) {
            failure = droppedDuringExport;
            return false;
        }
        for (const door::Record& record : records.records) {
            texts.assign(record.texts.begin(), record.texts.end());
            visit(texts, {record.vcard, record.derived});
        }
        if (records.end) {
            if (!records.failure.empty()) {
                failure = endsWithBreak(records.failure) ? records.failure : records.failure + "\n";
                return false;
            }
            fieldCount = records.fieldCount;
            return true;
        }
    }
}

Outcome HolderDoor::sync(const door::SyncRun& run) {
    const char* const dropped =
        "翎卡簿断开了连接，同步没有完成。已经同步的部分都已保存，下次同步会接着做完。\n";
    std::string failure;
    if (!begin(hello(door::Request::sync), failure)) {
        return {exitCannotRun, failure == droppedDuringImport ? dropped : failure};
    }
    std::string body;
    door::SyncDone done;
    if (!send(door::encode(run), failure) || !receive(body, failure) || !door::decode(body, done)) {
        return {exitCannotRun, dropped};
    }
    return done.outcome;
}

Outcome HolderDoor::duplicates(const std::vector<std::string>& arguments) {
    const char* const dropped = "翎卡簿断开了连接，不知道合并是否已经完成：请在翎卡簿里看一看。\n";
    std::string failure;
    if (!begin(hello(door::Request::duplicates), failure)) {
        return {exitCannotRun, failure};
    }
    std::string body;
    door::SyncDone done;
    if (!send(door::encode(door::SyncRun{arguments, {}}), failure) || !receive(body, failure) ||
        !door::decode(body, done)) {
        return {exitCannotRun, dropped};
    }
    return done.outcome;
}

Outcome HolderDoor::find(const door::FindRun& run) {
    std::string failure;
    if (!begin(hello(door::Request::find), failure)) {
        return {exitCannotRun, failure};
    }
    std::string body;
    door::FindDone done;
    if (!send(door::encode(run), failure) || !receive(body, failure) || !door::decode(body, done)) {
        return {exitCannotRun, "翎卡簿断开了连接，没有找完。\n"};
    }
    return done.outcome;
}

bool HolderDoor::show(const std::string& message) {
    std::string failure;
    // An outcome settled before any request began (an input that cannot be read, a target
    // refused) takes a turn of its own: the program shows it only inside a request, and would
    // drop the connection, leaving the box to stand apart from the card.
    if (!begun_ && !begin(hello(door::Request::exportCards), failure)) {
        return false;
    }
    std::string body;
    door::Shown shown;
    return send(door::encode(door::Show{message}), failure) && receive(body, failure) &&
           door::decode(body, shown);
}

}  // namespace exchange
