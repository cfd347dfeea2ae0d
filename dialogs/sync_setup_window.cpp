/*
 * Runs the modal dialog that tests, saves and drops the account a contact file is synced with.
 * openSyncSetupWindow keeps a Setup on its stack and points the shared setup at it, so that the
 * button handlers, which take no arguments, work on one account, one test result and one changed
 * flag. A save goes through typedRequest, a test of exactly those values (an earlier one or one
 * run now), the chosen book and keepAccount, then reads the account back from the file and redraws
 * the window. An account without a last sync then gets a dry run and a question before the real
 * one.
 */
#include "dialogs/sync_setup_window.h"

#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include "contacts/record_sync.h"
#include "dialogs/trim_spaces.h"
#include "door/secret_memory.h"
#include "sync/account_password.h"
#include "sync/local_time.h"
#include "sync/password_store.h"
#include "sync/secret_text.h"
#include "sync/sync_run.h"
#include "sync/sync_setup.h"
#include "sync/url_origin.h"
#include "toolkit/toolkit.h"

namespace dialogs {
namespace {

// State of one opening of the window. tested and books belong together: they are filled by the
// same successful test and emptied together, so an index into the choices is good for books only
// while tested is set.
struct Setup {
    contacts::RecordEngine& engine;
    contacts::SyncAccount account;  // as the file holds it; an empty url for none
    // The request of the last test that succeeded, and the books it found, in the choice's order.
    std::optional<cardsync::SetupRequest> tested;
    std::vector<cardsync::AddressBook> books;
    // Once true it stays true until the window is gone: stopping a sync just set up still counts
    // as a change.
    bool changed = false;
};
// Points at a local of openSyncSetupWindow and is null outside it. The functions here use it
// unchecked, so they may run only while the window is open.
Setup* setup = nullptr;

toolkit::Window& setupWindow() {
    return *toolkit::findWindow(syncSetupWindowName);
}

// The window's own line for what its buttons did.
void tell(const std::string& text) {
    toolkit::setText(setupWindow(), "标签11", text);
}

// Counts on the path ending with a slash: "/dav/friends/" ends in an empty section, so the one
// before it, "friends", is the folder.
QString bookFolder(const cardsync::AddressBook& book) {
    return book.url.path().section('/', -2, -2);
}

// Each book by its name on the server; names that repeat, with the folder that tells them apart.
std::vector<std::string> bookChoices(const std::vector<cardsync::AddressBook>& books) {
    // One choice per book, in the same order, because saveSetup uses the chosen index for both
    // lists.
    std::vector<std::string> choices;
    for (const cardsync::AddressBook& book : books) {
        if (book.displayName.isEmpty()) {
            choices.push_back(bookFolder(book).toStdString());
            continue;
        }
        // The book counts itself, so 1 means a unique name. Two books named "Team" in folders a
        // and b become "Team（a）" and "Team（b）".
        int named = 0;
        for (const cardsync::AddressBook& other : books) {
            named += other.displayName == book.displayName ? 1 : 0;
        }
        choices.push_back(named > 1
                              ? (book.displayName + "（" + bookFolder(book) + "）").toStdString()
                              : book.displayName.toStdString());
    }
    return choices;
}

// The account's password and pinned certificate go only to the server they were kept for.
bool sameServer(const std::string& typed, const std::string& kept) {
    return cardsync::sameOrigin(QUrl(QString::fromStdString(typed)),
                                QUrl(QString::fromStdString(kept)));
}

// Draws setup->account and reads no file, so callers bring the account up to date first. It leaves
// the message line alone, so a text told before it stays visible.
void showAccount() {
    toolkit::Window& window = setupWindow();
    const contacts::SyncAccount& account = setup->account;
    const bool kept = !account.url.empty();
    toolkit::setText(window, "编辑框1", account.url);
    toolkit::setText(window, "编辑框2", account.user);
    toolkit::setPlaceholder(
        window, "编辑框3", kept && account.passwordInKeyring ? "钥匙环里存着密码，不改就留空" : "");
    toolkit::setNumber(window, "数值框1", kept ? account.everyMinutes : 15);
    toolkit::setChoices(window, "组合框1",
                        kept ? std::vector{account.displayName} : std::vector<std::string>{});
    toolkit::setChoice(window, "组合框1", kept ? 0 : -1);
    toolkit::setText(
        window, "标签8",
        account.lastSync.empty() ? "还没有" : cardsync::localTimeText(account.lastSync));
    toolkit::setText(
        window, "标签10",
        account.lastOutcome.empty() ? "还没有" : cardsync::localOutcomeText(account.lastOutcome));
    toolkit::setEnabled(window, "按钮3", kept);
    // The choices now hold the kept book at most, no longer the tested list. Dropping the test
    // makes the next save run a new one before it uses an index.
    setup->tested.reset();
    setup->books.clear();
}

bool readAccount() {
    contacts::RecordSync state(setup->engine);
    contacts::SyncAccount account;
    if (!state.readAccount(account)) {
        tell(setup->engine.lastErrorText());
        return false;
    }
    // Replaced only after a full read: a failed one leaves the account as it was.
    setup->account = account;
    return true;
}

// When the file's account cannot be read, the window opens as for no account, with the error in
// its message line.
void onSetupCreated() {
    setup->account = {};
    readAccount();
    showAccount();
}

// The typed address, user and password (empty: the one in the keyring, for the kept account's
// server and user), or false with why not.
bool typedRequest(cardsync::SetupRequest& request) {
    toolkit::Window& window = setupWindow();
    const contacts::SyncAccount& account = setup->account;
    request.url = trimSpaces(toolkit::getText(window, "编辑框1"));
    request.user = trimSpaces(toolkit::getText(window, "编辑框2"));
    // Taken as typed, unlike the address and the user: blanks at its ends may belong to the
    // password.
    request.password = toolkit::getText(window, "编辑框3");
    request.everyMinutes = toolkit::getNumber(window, "数值框1");
    if (request.url.empty() || request.user.empty()) {
        tell(request.url.empty() ? "请输入服务器地址。" : "请输入用户名。");
        toolkit::setFocus(window, request.url.empty() ? "编辑框1" : "编辑框2");
        return false;
    }
    // Compares the server only, so another path on it keeps the certificate. The stored password
    // also needs the same user; without it an empty password stays in the request and is not
    // refused here.
    const bool onKeptServer = !account.url.empty() && sameServer(request.url, account.url);
    request.certificate = onKeptServer ? account.certificate : "";
    if (request.password.empty() && onKeptServer && account.passwordInKeyring &&
        request.user == account.user) {
        const cardsync::KeyringAnswer stored = cardsync::readAccountPassword(account);
        if (stored.status != cardsync::KeyringStatus::ok) {
            tell("无法从钥匙环取得保存的密码：" + stored.error.toStdString() + "请输入密码。");
            toolkit::setFocus(window, "编辑框3");
            return false;
        }
        request.password = stored.password.toStdString();
    }
    return true;
}

// The interval is left out because it has no part in the connection: changing only the minutes
// saves without another test.
bool testedWith(const cardsync::SetupRequest& request) {
    const auto& tested = setup->tested;
    return tested && tested->url == request.url && tested->user == request.user &&
           tested->password == request.password && tested->certificate == request.certificate;
}

// The book to choose after a test: the account's own when the server still has it, else the
// only one; -1 leaves the choice to the person.
int bookToChoose(const std::vector<cardsync::AddressBook>& books) {
    // For an account not among the books, one book gives 0, while none or three give -1.
    for (std::size_t i = 0; i < books.size(); ++i) {
        if (books[i].url.toString(QUrl::FullyEncoded).toStdString() == setup->account.url) {
            return static_cast<int>(i);
        }
    }
    return books.size() == 1 ? 0 : -1;
}

bool runTest(const cardsync::SetupRequest& request) {
    toolkit::Window& window = setupWindow();
    // Dropped before the attempt, so that a failed test leaves no older success for a save to use.
    setup->tested.reset();
    setup->books.clear();
    tell("正在连接服务器……");
    // The client's event loop runs the window meanwhile: nothing in it may start a second test
    // or close it under this one.
    toolkit::setEnabled(window, syncSetupWindowName, false);
    std::vector<cardsync::AddressBook> books;
    const cardsync::Failure failure = cardsync::findAddressBooks(request, books);
    toolkit::setEnabled(window, syncSetupWindowName, true);
    // Done before the failure is looked at, so that the choices of an earlier test do not stay in
    // the list.
    toolkit::setChoices(window, "组合框1", bookChoices(books));
    if (failure) {
        tell(failure.text.toStdString());
        toolkit::setFocus(
            window, failure.kind == cardsync::FailureKind::credentials ? "编辑框3" : "编辑框1");
        return false;
    }
    setup->tested = request;
    setup->books = books;
    const int chosen = bookToChoose(books);
    toolkit::setChoice(window, "组合框1", chosen);
    tell("连接成功，找到 " + std::to_string(books.size()) + " 个通讯录。" +
         (chosen < 0 ? "请选择要同步的通讯录。" : ""));
    toolkit::setFocus(window, "组合框1");
    return true;
}

void testConnection() {
    cardsync::SetupRequest request;
    if (typedRequest(request)) {
        runTest(request);
    }
}

// A sync run from the window: the client's event loop runs the window meanwhile, which takes no
// input until it is done.
cardsync::SyncReport syncFromWindow(const cardsync::SetupRequest& request, bool dryRun) {
    toolkit::Window& window = setupWindow();
    cardsync::SyncRequest sync;
    sync.password = QString::fromStdString(request.password);
    sync.dryRun = dryRun;
    tell(dryRun ? "正在看第一次同步会做什么……" : "正在同步联系人…");
    toolkit::setEnabled(window, syncSetupWindowName, false);
    cardsync::SyncReport report = cardsync::runSync(setup->engine, sync);
    toolkit::setEnabled(window, syncSetupWindowName, true);
    // Only this copy is wiped; the caller's request keeps the password, which the real run after a
    // dry run needs again.
    cardsync::wipeSecret(sync.password);
    return report;
}

// For a report that did not run to its end. A failure of the file is told ahead of the other one.
std::string failureOf(const cardsync::SyncReport& report) {
    return !report.fileFailure.empty() ? report.fileFailure : report.failure.text.toStdString();
}

// Before the account's first sync: what it will do, and the person's word to go on. No stops
// syncing, as 停止同步 does; nothing to do needs no word.
void askBeforeFirstSync(const cardsync::SetupRequest& request, const std::string& told) {
    const cardsync::SyncReport plan = syncFromWindow(request, true);
    // Without a plan there is nothing to ask about: no sync runs now, and the account stays saved.
    if (!cardsync::ranToEnd(plan)) {
        tell(told + "没能预先看出第一次同步会做什么：" + failureOf(plan));
        return;
    }
    // Three uploads and two conflicts make 5 and lead to the question; a sum of 0 ends here
    // without a real run.
    if (plan.uploaded + plan.downloaded + plan.linked + plan.conflicts + plan.deleted == 0) {
        tell(told);
        return;
    }
    tell(told + cardsync::planText(plan) + "。");
    const std::string question = "第一次同步将会：上传 " + std::to_string(plan.uploaded) +
                                 "，下载 " + std::to_string(plan.downloaded) + "，认作同一个人 " +
                                 std::to_string(plan.linked) + "，冲突 " +
                                 std::to_string(plan.conflicts) +
                                 "。\n\n要现在这样同步吗？选“否”就不同步，同步设置也不保留。";
    if (toolkit::messageBox(question, toolkit::styleAskYesNo, "询问") != toolkit::answerYes) {
        std::string failure;
        std::string keyringNote;
        if (!cardsync::forgetAccount(setup->engine, failure, keyringNote)) {
            tell("没能停止同步：" + failure);
            return;
        }
        setup->account = {};
        showAccount();
        tell("没有同步，同步设置也没有保留，联系人都还在。");
        return;
    }
    const cardsync::SyncReport report = syncFromWindow(request, false);
    // The outcome goes into the file before the account is read again, so that the redrawn window
    // shows this run's time and result.
    cardsync::keepOutcome(setup->engine, report);
    readAccount();
    showAccount();
    tell(cardsync::ranToEnd(report) ? "已同步：" + cardsync::countsText(report) + "。"
                                    : "同步没有完成：" + failureOf(report) +
                                          "已经完成的部分都已保存，下次同步会接着做完。");
}

void saveSetup() {
    cardsync::SetupRequest request;
    // A matching test is reused. Otherwise one runs now, and with several books and none of them
    // the account's, the choice becomes -1 and the save stops below. Once the person has picked a
    // book, the next press finds the test matching and goes on.
    if (!typedRequest(request) || (!testedWith(request) && !runTest(request))) {
        return;
    }
    toolkit::Window& window = setupWindow();
    const int chosen = toolkit::getChoice(window, "组合框1");
    if (chosen < 0 || chosen >= static_cast<int>(setup->books.size())) {
        tell("请选择要同步的通讯录。");
        toolkit::setFocus(window, "组合框1");
        return;
    }
    const cardsync::AddressBook book = setup->books[chosen];
    // Taken before showAccount empties setup->books, as the name is told after that.
    const std::string bookName = bookChoices(setup->books)[chosen];
    const std::string before = setup->account.url;
    const cardsync::KeptAccount kept = cardsync::keepAccount(setup->engine, request, book);
    if (!readAccount() || !kept.ok) {
        // After a failed save, the url read back from the file decides whether the account changed
        // all the same.
        setup->changed = setup->changed || setup->account.url != before;
        // When only the reading back failed, readAccount has already told why.
        if (!kept.ok) {
            tell("没有保存：" + kept.failure);
        }
        return;
    }
    setup->changed = true;
    showAccount();
    std::string told = "已保存：同步通讯录“" + bookName + "”，每 " +
                       std::to_string(request.everyMinutes) + " 分钟一次。";
    const bool first = setup->account.lastSync.empty();
    if (kept.passwordInKeyring) {
        // Emptied only when the keyring has the password; otherwise the typed one stays in the box
        // for further tests.
        toolkit::setText(window, "编辑框3", "");
        told += "密码存在钥匙环里。";
        tell(told);
    } else {
        told += "密码没有存进钥匙环。";
        tell(told);
        toolkit::messageBox("同步设置已保存，但密码没能存进钥匙环：" + kept.keyringError +
                                "\n以后每次同步都要另外给出密码。",
                            toolkit::styleOk);
    }
    if (first) {
        // told goes along because each message replaces the line, and the news of the save should
        // stay in front of what follows.
        askBeforeFirstSync(request, told);
    }
}

void stopSync() {
    if (toolkit::messageBox("要停止同步吗？联系人都会保留。", toolkit::styleAskYesNo, "询问") !=
        toolkit::answerYes) {
        return;
    }
    std::string failure;
    std::string keyringNote;
    if (!cardsync::forgetAccount(setup->engine, failure, keyringNote)) {
        tell("没能停止同步：" + failure);
        return;
    }
    // A keyring that never held the password has nothing to be told about.
    const bool told = setup->account.passwordInKeyring && !keyringNote.empty();
    setup->changed = true;
    // Cleared only after told has looked at its passwordInKeyring.
    setup->account = {};
    showAccount();
    // showAccount sets only this box's placeholder, so a typed password has to be removed here.
    toolkit::setText(setupWindow(), "编辑框3", "");
    tell("已停止同步，联系人都还在。" +
         (told ? "没能从钥匙环里删除密码：" + keyringNote : std::string()));
}

void closeSetupWindow() {
    toolkit::destroyWindow(setupWindow());
}

}  // namespace

bool openSyncSetupWindow(contacts::RecordEngine& engine) {
    // A password typed or read from the keyring stays in the window while it is open.
    const exchange::SecretHold hold;
    Setup now{engine, {}, std::nullopt, {}, false};
    // Set before the window is shown, since onSetupCreated already uses it.
    setup = &now;
    toolkit::Window window(syncSetupWindowName);
    window.onCreated(onSetupCreated);
    window.onClicked("按钮1", testConnection);
    window.onClicked("按钮2", saveSetup);
    window.onClicked("按钮3", stopSync);
    window.onClicked("按钮4", closeSetupWindow);
    toolkit::showWindowModal(window);
    if (now.tested) {
        exchange::wipeSecret(now.tested->password);
    }
    // Reset before now goes out of scope, so that the pointer never outlives what it points at.
    setup = nullptr;
    return now.changed;
}

}  // namespace dialogs
