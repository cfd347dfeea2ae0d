#include "app/door_request.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <cstdint>
#include <string>

#include "app/card_sync.h"
#include "app/main_window.h"
#include "app/startup_notice.h"
#include "contacts/record_engine.h"
#include "contacts/record_keys.h"
#include "dialogs/duplicates_window.h"
#include "dialogs/gui_outcome.h"
#include "dialogs/sync_setup_window.h"
#include "door/door_protocol.h"
#include "door/door_session.h"
#include "door/duplicates_report.h"
#include "door/secret_memory.h"
#include "sync/sync_command.h"
#include "toolkit/toolkit.h"

namespace app {
namespace {

// One wait on the connection; between two, the progress window answers once it shows.
constexpr int sliceMilliseconds = 50;
// Until then nothing else runs: the card stays as it is, its input held back.
constexpr qint64 frozenMilliseconds = 1000;
// A 取消 pressed while the command was still reading its files is told at its next batch; a
// command that sends none within this time is dropped (rolled back all the same).
constexpr qint64 cancelGraceMilliseconds = 5000;

// The progress window of a request, and the clock that decides when it shows.
class RequestWindow {
  public:
    explicit RequestWindow(QWidget* over) : progress_(over) { clock_.start(); }

    // Between two waits on the connection: the window shows once the request has taken a
    // second, and then answers, and takes a 取消, at each wait. Once cancelled it is gone, and
    // nothing runs while the import ends: the card must not move under the open import.
    void betweenWaits() {
        if (cancelled_ || closed_) {
            return;
        }
        if (!progress_.shown() && clock_.elapsed() >= frozenMilliseconds) {
            progress_.showAtOnce(label_);
        }
        if (!progress_.shown()) {
            return;
        }
        QApplication::processEvents();
        if (progress_.cancelled()) {
            cancelled_ = true;
            cancelPending_ = true;
            cancelClock_.start();
        }
    }
    // A 取消 not yet told to the import: only its next batch may come, and soon.
    bool cancelPending() const { return cancelPending_; }
    bool graceOver() const {
        return cancelPending_ && cancelClock_.elapsed() >= cancelGraceMilliseconds;
    }

    // The import's report of a batch; false once cancelled.
    bool progress(const exchange::ImportProgress& progress) {
        if (cancelled_) {
            cancelPending_ = false;
            return false;
        }
        cancelled_ = !progress_(progress);
        return !cancelled_;
    }
    // Gone for the rest of the request, as before its outcome.
    void close() {
        closed_ = true;
        progress_.close();
    }
    // Shown until the first report.
    void label(std::string text) { label_ = std::move(text); }
    // A request whose own waits run the message loop (the sync's network): shown at once, so
    // that the card takes no input meanwhile; its 取消 asked between the sync's requests.
    void showNow() { progress_.showAtOnce(label_); }
    bool cancelledNow() {
        QApplication::processEvents();
        return progress_.cancelled();
    }

  private:
    QElapsedTimer clock_;
    QElapsedTimer cancelClock_;
    exchange::ProgressWindow progress_;
    std::string label_ = "正在导入联系人…";
    bool cancelled_ = false;
    bool cancelPending_ = false;
    bool closed_ = false;
};

class SocketChannel : public exchange::DoorChannel {
  public:
    SocketChannel(QLocalSocket& socket, RequestWindow& window) : socket_(socket), window_(window) {}

    bool receive(std::string& body) override {
        for (;;) {
            switch (exchange::door::takeFrame(received_, body)) {
                case exchange::door::FrameState::complete:
                    return !window_.cancelPending() ||
                           exchange::door::typeOf(body) ==
                               static_cast<std::uint8_t>(exchange::door::Type::cards);
                case exchange::door::FrameState::oversized:
                    return false;
                case exchange::door::FrameState::incomplete:
                    break;
            }
            if (socket_.bytesAvailable() > 0) {
                const QByteArray bytes = socket_.readAll();
                received_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                continue;
            }
            if (!waitedOnce(&QLocalSocket::waitForReadyRead)) {
                return false;
            }
        }
    }

    bool send(const std::string& body) override {
        const std::string bytes = exchange::door::frame(body);
        if (socket_.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
            return false;
        }
        while (socket_.bytesToWrite() > 0) {
            if (!waitedOnce(&QLocalSocket::waitForBytesWritten)) {
                return false;
            }
        }
        return socket_.state() == QLocalSocket::ConnectedState;
    }

  private:
    // One slice of waiting; false when the connection is gone or a 取消 found no batch.
    bool waitedOnce(bool (QLocalSocket::*wait)(int)) {
        window_.betweenWaits();
        if (socket_.state() != QLocalSocket::ConnectedState || window_.graceOver()) {
            return false;
        }
        // The window's events may have done the socket's work already (read what came, written
        // what waited): a wait then would sit out the whole slice.
        const bool done = wait == &QLocalSocket::waitForReadyRead ? socket_.bytesAvailable() > 0
                                                                  : socket_.bytesToWrite() == 0;
        if (!done) {
            (socket_.*wait)(sliceMilliseconds);
        }
        return true;
    }

    QLocalSocket& socket_;
    RequestWindow& window_;
    std::string received_;
};

class CardHost : public exchange::DoorHost {
  public:
    explicit CardHost(RequestWindow& window) : window_(window) {}

    void started(bool exporting, const std::string& startupId,
                 const std::string& activationToken) override {
        window_.label(exporting ? "正在导出联系人…" : "正在导入联系人…");
        endStartupNotice(startupId, activationToken, cardWidget());
    }
    bool progress(const exchange::ImportProgress& progress) override {
        return window_.progress(progress);
    }
    bool ask(const std::string& question) override {
        return exchange::showMessage(question, true, cardWidget()) == toolkit::answerYes;
    }
    void show(const std::string& message) override {
        window_.close();  // the outcome stands alone, as when the command imports by itself
        exchange::showMessage(message, false, cardWidget());
    }
    void imported() override {
        redrawCard();
        syncSoon();
    }
    exchange::Outcome sync(const std::vector<std::string>& arguments,
                           const std::string& password) override {
        const exchange::SecretHold hold;
        const cardsync::SyncCommandLine line = cardsync::parseSyncCommandLine(arguments, {});
        if (line.action == cardsync::SyncCommandLine::Action::window && line.error.empty()) {
            // lingkabu-contacts sync --gui, or the setup window's own desktop entry: over the card.
            window_.close();
            // Opened at all: a failure that waited for the person is tried again.
            dialogs::openSyncSetupWindow(contacts::recordEngine());
            accountChanged();
            redrawCard();
            return {exchange::exitDone, {}};
        }
        window_.label("正在同步联系人…");
        window_.showNow();
        std::vector<std::string> notes;
        const exchange::Outcome outcome = cardsync::syncCommandOn(
            contacts::recordEngine(), cardsync::parseSyncCommandLine(arguments, {}), password,
            [this] { return window_.cancelledNow(); }, &notes);
        // Told in the command's own output.
        syncNotesTold(notes);
        redrawCard();
        // A setup or an --off through the door: the card's own sync follows the account.
        if (line.action == cardsync::SyncCommandLine::Action::setup ||
            line.action == cardsync::SyncCommandLine::Action::off) {
            accountChanged();
        }
        return outcome;
    }
    // lingkabu-contacts duplicates: the listing, or with --gui the merge window over the card,
    // which then shows the kept record.
    exchange::Outcome duplicates(const std::vector<std::string>& arguments) override {
        window_.close();
        std::string region(contacts::defaultPhoneRegion);
        bool gui = false;
        for (std::size_t k = 0; k < arguments.size(); ++k) {
            if (arguments[k] == "--region" && k + 1 < arguments.size()) {
                region = arguments[++k];
            }
            gui = gui || arguments[k] == "--gui";
        }
        contacts::RecordEngine& engine = contacts::recordEngine();
        if (!gui) {
            return exchange::duplicatesReportOn(engine, region);
        }
        const exchange::Outcome outcome = dialogs::runDuplicatesWindow(engine, region);
        redrawCard();
        syncSoon();
        return outcome;
    }
    void ended() override { window_.close(); }

  private:
    RequestWindow& window_;
};

}  // namespace

QWidget* cardWidget() {
    toolkit::Window* card = toolkit::findWindow(mainWindowName);
    return card != nullptr ? card->widget() : nullptr;
}

void redrawCard() {
    // The held engine puts the cursor back on its record number after an import.
    if (cardWidget() != nullptr) {
        showCurrentRecord();
    }
}

void serveRequest(QLocalSocket& connection) {
    contacts::RecordEngine& engine = contacts::recordEngine();
    RequestWindow window(cardWidget());
    SocketChannel channel(connection, window);
    CardHost host(window);
    exchange::serveDoorRequest(channel, host, engine);
    window.close();
}

}  // namespace app
