/*
 * Carries one sync from the stored account to the finished report, and holds the small steps its
 * stages share. run() reads the account, builds the client, then either plans a dry run or goes
 * through links, card hashes, deletions, pull and uploads, where a stage that returns false keeps
 * the later ones from starting. The file is reached through gate_, by onFile or, for changes,
 * inTransaction; failures collect in report_. The free functions judge a report and put it into
 * words, and keepOutcome stores the result in the account once the sync is over.
 */
#include "sync/sync_run.h"

#include <QDateTime>

#include "sync/dav_xml.h"
#include "sync/server_values.h"
#include "sync/sync_run_state.h"

namespace cardsync {

namespace run {

std::string quoted(const std::string& name) {
    return "“" + (name.empty() ? std::string("（无名）") : name) + "”";
}

std::string text(const QString& s) {
    return s.toStdString();
}

std::string leftAloneText(const std::string& what) {
    return what + " 在服务器上没有格式正确的 ETag，这次没有同步它。";
}

SyncReport SyncRun::run() {
    // fileFailed() returns false after noting the engine's error, so "step || fileFailed()" both
    // reports and stops.
    if (!onFile([&] { return state_.readAccount(account_) || fileFailed(); })) {
        return report_;
    }
    if (account_.url.empty()) {
        report_.fileFailure =
            "还没有设置同步。请先运行 lingkabu-contacts sync --setup 地址 --user 用户名。";
        return report_;
    }
    book_ = QUrl(QString::fromStdString(account_.url));
    ServerSettings settings;
    settings.url = book_;
    settings.user = QString::fromStdString(account_.user);
    settings.password = request_.password;
    settings.pinnedCertificate = QString::fromStdString(account_.certificate);
    settings.authScheme = QByteArray::fromStdString(account_.authScheme);
    settings.cancelled = request_.cancelled;
    if (request_.timeoutMs > 0) {
        settings.timeoutMs = request_.timeoutMs;
    }
    client_ = std::make_unique<CardDavClient>(settings);
    // Has to leave before assignLinks, which already writes links to the file.
    if (request_.dryRun) {
        return plan();
    }
    // Deletions first, each conditional: a card changed on the server since comes back with its
    // change before the server's changes are read. Then those changes, so that every upload is
    // made over the card as it now is.
    if (assignLinks() && keepCardHashes() && pushDeletions() && pull()) {
        pushChanges();
        // Whatever stopped the uploads, those the server took are confirmed.
        confirmUploads();
        dropTokenOfEmptyBook();
    }
    for (const QString& note : client_->takeNotes()) {
        report_.notes.push_back(text(note));
    }
    report_.requests = client_->requestCount();
    return report_;
}

// Once true it stays true: the caller's function is not asked again after it has cancelled.
bool SyncRun::stopped() {
    if (!report_.cancelled && request_.cancelled && request_.cancelled()) {
        report_.cancelled = true;
    }
    return report_.cancelled;
}

bool SyncRun::fileFailed() {
    report_.fileFailure = engine_.lastErrorText();
    return false;
}

bool SyncRun::serverFailed(const Failure& failure) {
    report_.failure = failure;
    return false;
}

// False means either that work failed or that the gate never ran it; only a closed gate counts as
// a cancel.
bool SyncRun::onFile(const std::function<bool()>& work) {
    if (gate_.run(work, false)) {
        return true;
    }
    report_.cancelled = report_.cancelled || gate_.closed();
    return false;
}

// The changes are committed together or not at all: a false from them rolls back everything they
// wrote.
bool SyncRun::inTransaction(const std::function<bool()>& changes) {
    const bool done = gate_.run(
        [&] {
            if (!state_.begin()) {
                return fileFailed();
            }
            if (!changes()) {
                state_.rollback();
                return false;
            }
            return state_.commit() || fileFailed();
        },
        true);
    // A gate that closes after the commit succeeded does not turn this step into a cancel.
    report_.cancelled = report_.cancelled || (!done && gate_.closed());
    return done;
}

// A stored href that does not resolve to a member of the address book is noted for the person and
// answered with false, so that the caller sends no request to it.
bool SyncRun::inBook(const std::string& href, const std::string& name) {
    if (!memberPath(book_, resolveHref(book_, QString::fromStdString(href))).isEmpty()) {
        return true;
    }
    report_.notes.push_back(quoted(name) + " 的地址 " + href +
                            " 不在这个通讯录里，没有发给服务器。");
    return false;
}

// False for a failed read and for a record that is gone; callers tell them apart by
// report_.fileFailure, as confirmUploads does.
bool SyncRun::readRecord(std::int64_t id, SyncRecord& record) {
    bool found = false;
    if (!state_.readRecord(id, record, found)) {
        return fileFailed();
    }
    return found;
}

// True lets the sync go on with the other cards; the note is the only trace, so the run can still
// count as complete.
bool SyncRun::leftAlone(const QString& href, const Failure& failure) {
    report_.notes.push_back("服务器上的名片 " + text(href) + " 没有同步：" + text(failure.text));
    return true;
}

// The sync goes on here too, but the first such failure is kept in the report, so ranToEnd is
// false and lastSync does not move.
bool SyncRun::leaveCard(const std::string& note, const Failure& why) {
    report_.notes.push_back(note);
    if (!report_.failure) {
        report_.failure = why;
    }
    return true;
}

}  // namespace run

namespace {

using run::text;

// The command's gate: the file is this thread's.
class DirectGate : public FileGate {
  public:
    bool run(const std::function<bool()>& work, bool) override { return work(); }
    bool closed() const override { return false; }
};

}  // namespace

bool massDeletion(std::int64_t gone, std::int64_t linked) {
    // Of 100 linked cards, 10 gone is no mass deletion, while 11 is (110 > 100). Of 200, 20 is
    // not, since 200 > 200 fails. With 3 linked, losing 2 passes as ordinary but losing all 3 does
    // not; gone > 0 keeps an empty book, 0 of 0, from counting.
    return gone > 0 && (gone == linked || (gone * 10 > linked && gone > 10));
}

std::string missingText(int missing) {
    return "服务器上有 " + std::to_string(missing) + " 位联系人不见了。";
}

std::string planText(const SyncReport& report) {
    return "同步将会：上传 " + std::to_string(report.uploaded) + "，下载 " +
           std::to_string(report.downloaded) + "，认作同一个人 " + std::to_string(report.linked) +
           "，冲突 " + std::to_string(report.conflicts);
}

std::string countsText(const SyncReport& report) {
    return "上传 " + std::to_string(report.uploaded) + "，下载 " +
           std::to_string(report.downloaded) + "，删除 " + std::to_string(report.deleted) +
           "，冲突 " + std::to_string(report.conflicts);
}

bool ranToEnd(const SyncReport& report) {
    return !report.failure && report.fileFailure.empty() && !report.cancelled;
}

void keepOutcome(contacts::RecordEngine& engine, const SyncReport& report) {
    contacts::RecordSync state(engine);
    contacts::SyncAccount account;
    // Read again after the sync's own changes, for its new token.
    if (!engine.isOpen() || !state.readAccount(account) || account.url.empty()) {
        return;
    }
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    // Missing cards held back set no failure, so ranToEnd alone would let an unfinished sync move
    // lastSync.
    if (ranToEnd(report) && report.missing == 0) {
        account.lastSync = now;
    }
    account.lastOutcome = now + " " + countsText(report);
    if (!ranToEnd(report)) {
        // One reason is told, a cancel before a file failure and that before the server's.
        account.lastOutcome += "；" + (report.cancelled              ? std::string("已停止")
                                       : !report.fileFailure.empty() ? report.fileFailure
                                                                     : text(report.failure.text));
    }
    if (report.missing > 0) {
        account.lastOutcome += "；" + missingText(report.missing);
    }
    state.writeAccount(account);
}

SyncReport runSync(contacts::RecordEngine& engine, const SyncRequest& request, FileGate* gate) {
    DirectGate direct;
    // direct lives until run() returns, which is as long as the temporary SyncRun needs its gate.
    return run::SyncRun(engine, request, gate != nullptr ? *gate : direct).run();
}

}  // namespace cardsync
