#include "app/card_sync.h"

#include <QApplication>
#include <QNetworkInformation>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/door_request.h"
#include "app/door_server.h"
#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "dialogs/sync_conflict_window.h"
#include "door/secret_memory.h"
#include "sync/account_password.h"
#include "sync/password_store.h"
#include "sync/secret_text.h"
#include "sync/sync_conflicts.h"
#include "sync/sync_run.h"
#include "sync/sync_setup.h"
#include "toolkit/toolkit.h"

namespace app {
namespace {

// How long after a change the sync starts: edits in a row go in one sync.
constexpr int afterChangeMs = 3000;
// A sync that could not reach the server tries again after this, doubling up to the interval.
constexpr int firstRetryMs = 30000;
// The card's requests give up sooner than the command's: nobody waits on them.
constexpr int requestTimeoutMs = 30000;
// Notes shown over the card at most, so that the box stays on the screen.
constexpr std::size_t noticeLines = 12;

// The file is the card's thread's: each piece of work the sync's thread hands over waits until
// nothing stands over the card, then runs from the message loop, between handlers.
class CardGate : public cardsync::FileGate {
  public:
    bool run(const std::function<bool()>& work, bool changes) override {
        auto task = std::make_shared<Task>();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) {
                return false;
            }
            pending_.push_back(task);
        }
        std::future<bool> result = task->promise.get_future();
        QMetaObject::invokeMethod(
            qApp,
            [this, task, &work, changes] {
                whenFree([this, task, &work, changes] {
                    if (task->answered) {
                        return;  // the gate closed meanwhile: work may be gone
                    }
                    const bool done = work();
                    if (changes && done) {
                        redrawCard();
                    }
                    answer(*task, done);
                });
            },
            Qt::QueuedConnection);
        return result.get();
    }

    bool closed() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = false;
    }

    // On the card's thread: whatever waits is answered false, and nothing more runs.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        for (const std::shared_ptr<Task>& task : pending_) {
            if (!task->answered) {
                task->answered = true;
                task->promise.set_value(false);
            }
        }
        pending_.clear();
    }

  private:
    struct Task {
        std::promise<bool> promise;
        bool answered = false;  // touched on the card's thread only
    };

    void answer(Task& task, bool done) {
        std::lock_guard<std::mutex> lock(mutex_);
        task.answered = true;
        task.promise.set_value(done);
        std::erase_if(pending_, [&](const std::shared_ptr<Task>& t) { return t.get() == &task; });
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Task>> pending_;
    bool closed_ = false;
};

class CardSync : public QObject {
  public:
    CardSync() {
        soon_.setSingleShot(true);
        retry_.setSingleShot(true);
        connect(&soon_, &QTimer::timeout, this, &CardSync::begin);
        connect(&retry_, &QTimer::timeout, this, &CardSync::begin);
        connect(&every_, &QTimer::timeout, this, &CardSync::begin);
    }

    void start() {
        started_ = true;
        watchNetwork();
        begin();
    }

    void soon() {
        if (started_) {
            soon_.start(afterChangeMs);
        }
    }

    void changed() {
        waitingForPerson_ = false;
        missingCopy_.clear();
        postponed_.clear();
        retryMs_ = 0;
        retry_.stop();
        soon();
    }

    void stop() {
        started_ = false;
        soon_.stop();
        retry_.stop();
        every_.stop();
        cancelled_ = true;
        gate_.close();
        if (worker_ != nullptr) {
            worker_->wait();
            delete worker_;
            worker_ = nullptr;
            letPasswordGo();
        }
    }

    bool running() const { return worker_ != nullptr; }

    void told(const std::vector<std::string>& notes) { told_.insert(notes.begin(), notes.end()); }

  private:
    void watchNetwork() {
        if (!QNetworkInformation::loadBackendByFeatures(
                QNetworkInformation::Feature::Reachability)) {
            return;
        }
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    if (reachability == QNetworkInformation::Reachability::Online) {
                        retry_.stop();
                        soon();
                    }
                });
    }

    void begin() {
        if (!started_ || waitingForPerson_ || askingMissing_) {
            return;
        }
        if (worker_ != nullptr) {
            again_ = true;
            return;
        }
        contacts::RecordEngine& engine = contacts::recordEngine();
        contacts::SyncAccount account;
        if (!engine.isOpen() || !contacts::RecordSync(engine).readAccount(account) ||
            account.url.empty()) {
            every_.stop();
            return;
        }
        every_.start(std::max(1, account.everyMinutes) * 60 * 1000);
        // Read here: the keyring answers on the card's thread. Held until the sync has ended.
        hold_.emplace();
        cardsync::KeyringAnswer password = cardsync::takeAccountPassword(engine, account);
        if (password.status != cardsync::KeyringStatus::ok) {
            hold_.reset();
            // Quiet, as a network failure: said in the setup window and sync --status.
            cardsync::SyncReport none;
            none.fileFailure = "无法从钥匙环取得同步密码：" + password.error.toStdString();
            noteOutcome(none);
            return;
        }
        request_ = {};
        request_.password = std::exchange(password.password, {});
        request_.cancelled = [this] { return cancelled_.load(); };
        request_.timeoutMs = requestTimeoutMs;
        request_.missing = missing_;
        request_.earlierCopy = missingCopy_;
        missing_ = cardsync::Missing::ask;
        cancelled_ = false;
        again_ = false;
        gate_.open();
        worker_ = QThread::create([this] { report_ = guardedSync(); });
        connect(worker_, &QThread::finished, this, &CardSync::finished);
        worker_->start();
    }

    // Whatever the server sends, the card goes on: a failure the sync did not foresee is its
    // outcome like any other.
    cardsync::SyncReport guardedSync() {
        try {
            return cardsync::runSync(contacts::recordEngine(), request_, &gate_);
        } catch (const std::exception& e) {
            cardsync::SyncReport failed;
            failed.failure = {
                cardsync::FailureKind::server, 0,
                QStringLiteral("同步中途出错：%1").arg(QString::fromLocal8Bit(e.what()))};
            return failed;
        }
    }

    void finished() {
        if (worker_ == nullptr) {
            return;  // stopped and waited for already
        }
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
        letPasswordGo();
        const cardsync::SyncReport report = report_;
        noteOutcome(report);
        tellNotes(report);
        const cardsync::FailureKind kind = report.failure.kind;
        if (kind == cardsync::FailureKind::credentials ||
            kind == cardsync::FailureKind::certificate) {
            // Nothing the sync can mend: said once, over the card, until the setup changes.
            waitingForPerson_ = true;
            const std::string text = report.failure.text.toStdString();
            whenFree([text] {
                toolkit::messageBox(
                    "翎卡簿无法同步联系人：" + text + "\n请打开“翎卡簿同步设置”检查账户。",
                    toolkit::styleOk);
            });
        } else if (report.failure || !report.fileFailure.empty()) {
            retryMs_ = retryMs_ == 0 ? firstRetryMs : std::min(retryMs_ * 2, every_.interval());
            retry_.start(retryMs_);
        } else {
            retryMs_ = 0;
        }
        if (report.missing > 0) {
            // No sync starts until the person has answered.
            askingMissing_ = true;
            whenFree([this, report] { askAboutMissing(report); });
        }
        if (report.conflicts > 0 && !report.failure) {
            whenFree([this] { askAboutConflicts(); });
        }
        if (again_) {
            soon();
        }
    }

    // Each note once: one the syncs keep finding (a card the server keeps refusing) is told
    // again only after a whole sync came without it.
    void tellNotes(const cardsync::SyncReport& report) {
        std::vector<std::string> fresh;
        for (const std::string& note : report.notes) {
            if (!told_.contains(note) &&
                std::find(fresh.begin(), fresh.end(), note) == fresh.end()) {
                fresh.push_back(note);
            }
        }
        if (cardsync::ranToEnd(report)) {
            told_.clear();
        }
        told(report.notes);
        if (!fresh.empty()) {
            whenFree([this, fresh] { showNotes(fresh); });
        }
    }

    // Over the card, once no window stands over it, in a box that takes no focus; notes that
    // come while it shows are added to it.
    void showNotes(const std::vector<std::string>& fresh) {
        if (cardWidget() == nullptr) {
            return;
        }
        if (!toolkit::noticeShown()) {
            shownNotes_.clear();
        }
        shownNotes_.insert(shownNotes_.end(), fresh.begin(), fresh.end());
        std::string text = "与服务器同步联系人时：";
        const std::size_t shown = std::min(shownNotes_.size(), noticeLines);
        for (std::size_t k = 0; k < shown; ++k) {
            text += "\n" + shownNotes_[k];
        }
        if (shown < shownNotes_.size()) {
            // The whole list: lingkabu-contacts sync tells every note of its own sync.
            text += "\n……还有 " + std::to_string(shownNotes_.size() - shown) + " 条。";
        }
        toolkit::showNotice(text);
    }

    // The sync's copies are gone with it: the request's is the last.
    void letPasswordGo() {
        cardsync::wipeSecret(request_.password);
        hold_.reset();
    }

    // The last outcome, for the setup window and sync --status: failures are said only there.
    void noteOutcome(const cardsync::SyncReport& report) {
        whenFree([report] { cardsync::keepOutcome(contacts::recordEngine(), report); });
    }

    // One conflict window at a time, each over the card; 以后再说 leaves the rest for later.
    void askAboutConflicts() {
        contacts::RecordEngine& engine = contacts::recordEngine();
        std::int64_t after = 0;
        bool settled = false;
        for (;;) {
            cardsync::WaitingConflict conflict;
            bool found = false;
            if (!engine.isOpen() || !cardsync::nextConflict(engine, after, conflict, found) ||
                !found) {
                break;
            }
            after = conflict.record;
            // 以后再说 holds until the program starts again or the account changes.
            if (postponed_.contains(conflict.record)) {
                continue;
            }
            const dialogs::ConflictAnswer answer = dialogs::openConflictWindow(conflict);
            if (!answer.settle) {
                postponed_.insert(conflict.record);
                continue;
            }
            settled = dialogs::settleFromWindow(engine, conflict, answer) || settled;
        }
        if (settled) {
            soon();
        }
    }

    // Many cards gone from the server, none deleted yet: the person says what becomes of them,
    // and the answer goes to a sync at once; 以后再说 leaves them, and the next sync asks again.
    void askAboutMissing(const cardsync::SyncReport& report) {
        const int answer = toolkit::choiceBox(
            cardsync::missingText(report.missing) +
                "\n可能是在手机上删除了它们，也可能是服务器上的通讯录被删掉又重建了。它们在这里都"
                "还在，同步前已把联系人文件复制到：\n" +
                report.missingCopy,
            {"在这里也删除", "重新上传", "以后再说"});
        askingMissing_ = false;
        missingCopy_ = answer == 2 ? report.missingCopy : std::string();
        if (answer == 0 || answer == 1) {
            missing_ = answer == 0 ? cardsync::Missing::deleteHere : cardsync::Missing::uploadAgain;
            begin();
        }
    }

    QTimer soon_;
    QTimer retry_;
    QTimer every_;
    QThread* worker_ = nullptr;
    CardGate gate_;
    cardsync::SyncRequest request_;
    std::optional<exchange::SecretHold> hold_;
    cardsync::SyncReport report_;
    std::atomic<bool> cancelled_ = false;
    bool started_ = false;
    bool again_ = false;
    bool waitingForPerson_ = false;
    bool askingMissing_ = false;
    cardsync::Missing missing_ = cardsync::Missing::ask;  // for the next sync: the answer
    std::string missingCopy_;              // the copy made when the question was left for later
    std::set<std::int64_t> postponed_;     // records whose conflict the person left for later
    std::set<std::string> told_;           // notes told, by the card or a command at the door
    std::vector<std::string> shownNotes_;  // in the notice over the card
    int retryMs_ = 0;
};

CardSync& cardSync() {
    static CardSync* const instance = new CardSync;  // lives as long as the program
    return *instance;
}

}  // namespace

void startCardSync() {
    cardSync().start();
}

void syncSoon() {
    cardSync().soon();
}

void accountChanged() {
    cardSync().changed();
}

void stopCardSync() {
    cardSync().stop();
}

void syncNotesTold(const std::vector<std::string>& notes) {
    cardSync().told(notes);
}

bool cardSyncRunning() {
    return cardSync().running();
}

}  // namespace app
