/*
 * Carries out the sync command: parseSyncCommandLine turns the arguments into a SyncCommandLine,
 * and syncCommandOn hands it to setting up, syncing, showing the state or turning off, which
 * answer with an exit code and the text for the person. The account kept through the engine links
 * separate runs: setUp has it kept, syncNow and status read it, turnOff has it forgotten. A
 * mistake in the arguments travels in the line's error and is answered before the engine is used.
 * The password comes from the caller or, for a sync, from the keyring.
 */
#include "sync/sync_command.h"

#include <QString>
#include <algorithm>
#include <utility>

#include "contacts/record_sync.h"
#include "door/duplicates_report.h"
#include "door/option_value.h"
#include "door/secret_memory.h"
#include "sync/account_password.h"
#include "sync/carddav_client.h"
#include "sync/local_time.h"
#include "sync/password_store.h"
#include "sync/secret_text.h"
#include "sync/sync_run.h"
#include "sync/sync_setup.h"
#include "sync/url_origin.h"

namespace cardsync {

namespace {

using exchange::exitCannotRun;
using exchange::exitDone;
using exchange::exitRefused;
using exchange::Outcome;
using exchange::takeValue;

Outcome cannotRun(const std::string& why) {
    return {exitCannotRun, why + "\n"};
}

std::string reportText(const SyncReport& report) {
    std::string out = countsText(report) + "\n";
    for (const std::string& note : report.notes) {
        out += note + "\n";
    }
    return out;
}

// Counted from the end, the last segment of a path with a closing slash is number -2:
// "/dav/ann/contacts/" gives "contacts", with the empty piece after the slash as -1.
std::string bookLine(const AddressBook& book) {
    return "  " + book.url.path().section('/', -2, -2).toStdString() + "  " +
           book.displayName.toStdString() + "  " + book.url.toString().toStdString() + "\n";
}

std::string missingQuestion(const SyncReport& report) {
    return missingText(report.missing) +
           "它们在这里都还在，一位也没有删除；同步前已把联系人文件复制到：\n" + report.missingCopy +
           "\n可能是在手机上删除了它们，也可能是服务器上的通讯录被删掉又重建了。要在这里也删除"
           "它们，请运行 lingkabu-contacts sync --delete-missing；要把它们重新上传到服务器，请运行 "
           "lingkabu-contacts sync --upload-missing。\n";
}

// Finds the address books, settles on one and only then has the account kept, so a failed search
// or an unclear choice leaves no account behind.
Outcome setUp(contacts::RecordEngine& engine, const SyncCommandLine& line,
              const std::string& password) {
    SetupRequest request;
    request.url = line.url;
    request.user = line.user;
    request.password = password;
    request.certificate = line.certificate;
    request.everyMinutes = line.everyMinutes;
    // Stands before the first return, so that each way out passes its destructor. Being declared
    // after request it is destroyed first, while the password still exists.
    const exchange::WipedAtEnd wiped(request.password);
    std::vector<AddressBook> books;
    if (const Failure failure = findAddressBooks(request, books)) {
        return cannotRun(failure.text.toStdString());
    }
    const AddressBook* chosen = chooseAddressBook(books, line.addressBook);
    if (chosen == nullptr) {
        // No book was chosen, and the person is told which case it is: each book is offered alone,
        // and if the given name fits none of them, the name is wrong. Otherwise the choice is
        // still open. Both texts are followed by the list of books.
        const bool none = !line.addressBook.empty() &&
                          std::none_of(books.begin(), books.end(), [&](const AddressBook& book) {
                              return chooseAddressBook({book}, line.addressBook) != nullptr;
                          });
        std::string list = none
                               ? "服务器上没有名为“" + line.addressBook + "”的通讯录。\n"
                               : std::string("服务器上有几个通讯录，请用 --addressbook 选一个：\n");
        for (const AddressBook& book : books) {
            list += bookLine(book);
        }
        return {exitCannotRun, list};
    }
    const KeptAccount kept = keepAccount(engine, request, *chosen);
    if (!kept.ok) {
        return cannotRun(kept.failure);
    }
    // Fully encoded, so that spaces and letters outside ASCII appear as they go over the wire.
    const std::string url = chosen->url.toString(QUrl::FullyEncoded).toStdString();
    std::string message =
        "已设置同步：通讯录“" + chosen->displayName.toStdString() + "”（" + url + "）。\n";
    // A keyring that did not take the password does not undo the setup: the outcome is still
    // exitDone, and the person learns what each later sync needs.
    if (!kept.passwordInKeyring) {
        message += "没有把密码存进钥匙环：" + kept.keyringError +
                   "\n以后每次同步都要加上 --password-stdin。\n";
    }
    message += "要现在同步，请运行 lingkabu-contacts sync。\n";
    return {exitDone, message};
}

// Nothing was written: the outcome goes nowhere but to the person.
Outcome dryRunOutcome(const SyncReport& report) {
    // The plan is told even when the preview broke off, with the reason after it; only one reason
    // is given, a failure of the contact file before one of the server.
    std::string message = planText(report) + "\n";
    if (!report.fileFailure.empty()) {
        return cannotRun(message + "预览没有完成：" + report.fileFailure);
    }
    if (report.failure) {
        return cannotRun(message + "预览没有完成：" + report.failure.text.toStdString());
    }
    if (report.cancelled) {
        return cannotRun(message + "预览已取消。");
    }
    return {exitDone, message +
                          "这只是预览：联系人文件和服务器都没有改动。要同步，请运行 "
                          "lingkabu-contacts sync。\n"};
}

// Syncs with the kept account and turns the report into text and exit code. Failures before
// runSync return at once and leave the last outcome as it was; after a real run the outcome is
// kept, whether it succeeded or not.
Outcome syncNow(contacts::RecordEngine& engine, const SyncCommandLine& line,
                const std::string& typed, const std::function<bool()>& cancelled,
                std::vector<std::string>* notes) {
    contacts::RecordSync state(engine);
    contacts::SyncAccount account;
    if (!state.readAccount(account)) {
        return cannotRun(engine.lastErrorText());
    }
    // An account that was read but has no address means that no sync is set up, unlike a failed
    // read above, which is the engine's error.
    if (account.url.empty()) {
        return cannotRun(
            "还没有设置同步。请先运行 lingkabu-contacts sync --setup 地址 --user 用户名。");
    }
    SyncRequest request;
    request.cancelled = cancelled;
    // Without either option, people missing on the server are left for the person to decide.
    // parseSyncCommandLine refuses both options together, so the order of these tests does not
    // matter for a line it accepted.
    request.missing = line.deleteMissing   ? Missing::deleteHere
                      : line.uploadMissing ? Missing::uploadAgain
                                           : Missing::ask;
    request.region = line.region;
    request.dryRun = line.dryRun;
    request.prefer = line.prefer == "local"    ? Prefer::local
                     : line.prefer == "server" ? Prefer::server
                                               : Prefer::none;
    if (line.passwordFromStdin) {
        request.password = QString::fromStdString(typed);
    } else {
        // A dry run leaves even an old shared entry where it is.
        KeyringAnswer answer =
            line.dryRun ? readAccountPassword(account) : takeAccountPassword(engine, account);
        // Any status but ok ends here, before the server is asked; the keyring's own text goes
        // along with the way round it.
        if (answer.status != KeyringStatus::ok) {
            return cannotRun("无法从钥匙环取得同步密码：" + answer.error.toStdString() +
                             "\n请加上 --password-stdin，从标准输入给出密码。");
        }
        // The password is moved out and answer is left empty: a second holder of the same text
        // would keep wipeSecret from overwriting it in place.
        request.password = std::exchange(answer.password, {});
    }
    const SyncReport report = runSync(engine, request);
    // Wiped right after the run, ahead of the returns below.
    wipeSecret(request.password);
    if (notes != nullptr) {
        *notes = report.notes;
    }
    // Decides three things further down: whether duplicates are hinted at, whether the exit code
    // is exitCannotRun, and whether conflicts and missing people are told.
    const bool ran = ranToEnd(report);
    // A dry run leaves before keepOutcome, so the outcome of the last real sync stays.
    if (line.dryRun) {
        return dryRunOutcome(report);
    }
    std::string message = reportText(report);
    if (report.linked > 0) {
        message += "有 " + std::to_string(report.linked) +
                   " 位联系人在这里和服务器上都有，已经当作同一个人连在一起。\n";
    }
    // A first sync brings a whole phone book in at once: the probable duplicates it leaves are
    // told, as after an import.
    if (ran && account.lastSync.empty()) {
        message += exchange::duplicatesHintOn(engine);
    }
    // One reason at most is told, and a cancellation comes first.
    if (report.cancelled) {
        message += "同步已取消。已经同步的部分都已保存，下次同步会接着做完。\n";
    } else if (!report.fileFailure.empty()) {
        message += "同步没有完成：" + report.fileFailure + "\n";
    } else if (report.failure) {
        message += "同步没有完成：" + report.failure.text.toStdString() +
                   "\n已经完成的部分都已保存，下次同步会接着做完。\n";
    }
    // Done for cancelled and failed runs as well, so that status can show how the last one went.
    keepOutcome(engine, report);
    if (!ran) {
        return {exitCannotRun, message};
    }
    if (report.conflicts > 0) {
        message +=
            "有 " + std::to_string(report.conflicts) +
            " 位联系人在两边改得不一样，两边的值都保留着。要决定，请运行 "
            "lingkabu-contacts sync --prefer local（用本地的）或 --prefer server（用服务器的）。\n";
    }
    if (report.missing > 0) {
        message += missingQuestion(report);
    }
    // The sync ran to its end, yet conflicts or missing people wait for a decision: exitRefused
    // lets a script tell that from a sync with nothing left to settle.
    return {report.conflicts > 0 || report.missing > 0 ? exitRefused : exitDone, message};
}

// Reports from the contact file's own records alone: neither the server nor the keyring is asked,
// and where the password is said to be comes from the flag kept with the account.
Outcome status(contacts::RecordEngine& engine) {
    contacts::RecordSync state(engine);
    contacts::SyncAccount account;
    std::int64_t changes = 0;
    std::int64_t deletions = 0;
    std::int64_t conflicts = 0;
    // The counts are asked for only once the account could be read; whichever of the two fails,
    // the engine holds the text.
    if (!state.readAccount(account) || !state.countWaiting(changes, deletions, conflicts)) {
        return cannotRun(engine.lastErrorText());
    }
    if (account.url.empty()) {
        return {exitDone, "还没有设置同步。\n"};
    }
    std::string out =
        "账户：" + account.user + "\n通讯录：" + account.displayName + "（" + account.url +
        "）\n每 " + std::to_string(account.everyMinutes) + " 分钟同步一次（翎卡簿开着时）\n密码：" +
        (account.passwordInKeyring ? "在钥匙环里" : "不在钥匙环里，同步时用 --password-stdin") +
        "\n上次完成同步：" +
        (account.lastSync.empty() ? "还没有" : localTimeText(account.lastSync)) + "\n上次的结果：" +
        (account.lastOutcome.empty() ? "还没有" : localOutcomeText(account.lastOutcome)) +
        "\n等待上传的修改 " + std::to_string(changes) + "，等待上传的删除 " +
        std::to_string(deletions) + "，冲突 " + std::to_string(conflicts) + "\n";
    return {exitDone, out};
}

Outcome turnOff(contacts::RecordEngine& engine) {
    contacts::RecordSync state(engine);
    contacts::SyncAccount account;
    if (!state.readAccount(account)) {
        return cannotRun(engine.lastErrorText());
    }
    // Turning off what is not set up is no failure, so a second --off ends with exitDone too.
    if (account.url.empty()) {
        return {exitDone, "没有设置同步。\n"};
    }
    std::string failure;
    std::string keyringNote;
    // failure stops the command, while keyringNote only adds a line: a password left in the
    // keyring does not keep the sync from being turned off.
    if (!forgetAccount(engine, failure, keyringNote)) {
        return cannotRun(failure);
    }
    std::string out = "已停止同步，联系人都还在。\n";
    if (!keyringNote.empty()) {
        out += "没能从钥匙环里删除密码：" + keyringNote + "\n";
    }
    return {exitDone, out};
}

}  // namespace

// Reads the options in any order and stops at the first mistake; the caller finds it in the line's
// error. Of several actions the last one counts: "--status --off" turns off. An option whose value
// takeValue refuses matches no branch and ends in the last one, as not understood. The branches
// with an empty body have nothing left to do, as takeValue has already stored the value.
SyncCommandLine parseSyncCommandLine(const std::vector<std::string>& arguments,
                                     const std::string& defaultContactFile) {
    SyncCommandLine line;
    line.contactFile = defaultContactFile;
    for (std::size_t k = 0; k < arguments.size() && line.error.empty(); ++k) {
        const std::string& argument = arguments[k];
        std::string value;
        if (argument == "--setup" && takeValue(arguments, k, line.url)) {
            line.action = SyncCommandLine::Action::setup;
        } else if (argument == "--user" && takeValue(arguments, k, line.user)) {
        } else if (argument == "--addressbook" && takeValue(arguments, k, line.addressBook)) {
        } else if (argument == "--trust-certificate" && takeValue(arguments, k, line.certificate)) {
        } else if (argument == "--every" && takeValue(arguments, k, value)) {
            // toInt gives 0 for a text that is no number or does not fit an int, so "ten" fails
            // the same test as "0". The upper limit is a day, 24 * 60 = 1440.
            const int minutes = QString::fromStdString(value).toInt();
            if (minutes < 1 || minutes > 24 * 60) {
                line.error = "--every 要给出 1 到 1440 之间的分钟数。";
            }
            line.everyMinutes = minutes;
        } else if (argument == "--password-stdin") {
            line.passwordFromStdin = true;
        } else if (argument == "--prefer" && takeValue(arguments, k, line.prefer) &&
                   (line.prefer == "local" || line.prefer == "server")) {
        } else if (argument == "--delete-missing") {
            line.deleteMissing = true;
        } else if (argument == "--upload-missing") {
            line.uploadMissing = true;
        } else if (argument == "--dry-run") {
            line.dryRun = true;
        } else if (argument == "--region" && takeValue(arguments, k, line.region)) {
            // Only the form is checked: "cn" and "CHN" are refused, while two capitals pass
            // whatever region they name.
            if (line.region.size() != 2 ||
                !std::all_of(line.region.begin(), line.region.end(),
                             [](char c) { return c >= 'A' && c <= 'Z'; })) {
                line.error = "--region 要给出两个大写字母的地区代码，例如 CN、HK、US。";
            }
        } else if (argument == "--status") {
            line.action = SyncCommandLine::Action::status;
        } else if (argument == "--off") {
            line.action = SyncCommandLine::Action::off;
        } else if (argument == "--gui") {
            line.action = SyncCommandLine::Action::window;
        } else if (argument == "--file" && takeValue(arguments, k, line.contactFile)) {
        } else {
            line.error = "sync 无法理解的选项“" + argument + "”。";
        }
    }
    // Rules between options wait until the whole line is read, since either option may come first.
    // Each is tested only while error is empty, so the first mistake found is the one told.
    if (line.error.empty() && line.deleteMissing && line.uploadMissing) {
        line.error = "--delete-missing 和 --upload-missing 只能选一个。";
    }
    if (line.error.empty() && line.action == SyncCommandLine::Action::setup && line.user.empty()) {
        line.error = "设置同步时请用 --user 给出用户名。";
    }
    // Told before the password is asked for, and the address never echoed.
    if (line.error.empty() && line.action == SyncCommandLine::Action::setup &&
        holdsCredentials(QString::fromStdString(line.url))) {
        line.error =
            "地址里不能写用户名或密码：请从地址里去掉“用户名:密码@”这一段，用 --user "
            "给出用户名，密码在提示时输入，或用 --password-stdin 从标准输入给出。";
    }
    return line;
}

// The typed password goes to a setup as it is; a sync uses it only when the line asked for
// standard input. cancelled and notes matter to a sync alone, and notes may be null.
exchange::Outcome syncCommandOn(contacts::RecordEngine& engine, const SyncCommandLine& line,
                                const std::string& typedPassword,
                                const std::function<bool()>& cancelled,
                                std::vector<std::string>* notes) {
    if (!line.error.empty()) {
        return cannotRun(line.error);
    }
    switch (line.action) {
        case SyncCommandLine::Action::setup:
            return setUp(engine, line, typedPassword);
        case SyncCommandLine::Action::status:
            return status(engine);
        case SyncCommandLine::Action::off:
            return turnOff(engine);
        case SyncCommandLine::Action::window:
            // The window is not opened from here: a caller that can show it has to handle this
            // action before calling.
            return cannotRun("这里不能打开同步设置的窗口。");
        // Whatever action is not named above means syncing now.
        default:
            return syncNow(engine, line, typedPassword, cancelled, notes);
    }
}

}  // namespace cardsync
