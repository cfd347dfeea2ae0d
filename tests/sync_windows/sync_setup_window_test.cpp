// The setup window driven as a person drives it, against a Radicale of the test's own: the
// address, user and password typed in, 测试连接, the book chosen, 保存, 停止同步. What it kept is
// read back from the file and the keyring. LINGKABU_TEST_KEYRING says whether the session has a
// keyring (yes) or none (no), where saving must say that the password was not kept.
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "dialogs/sync_setup_window.h"
#include "sync/password_store.h"
#include "sync/sync_setup.h"
#include "tests/support/modal_script.h"
#include "tests/sync_support/fault_proxy.h"
#include "tests/sync_support/phone_card.h"
#include "tests/sync_support/radicale_server.h"
#include "toolkit/toolkit.h"

namespace {

// An unset variable reads as empty, so anything but exactly "yes" makes the tests expect a session
// without a keyring.
bool keyringExpected() {
    return qgetenv("LINGKABU_TEST_KEYRING") == "yes";
}

// Looks a control up by type and object name. A missing one ends the whole run through qFatal, so
// callers use the result without a null check.
template <typename Control>
Control* find(QWidget* window, const char* name) {
    auto* control = window->findChild<Control*>(QString::fromUtf8(name));
    if (control == nullptr) {
        qFatal("no control %s", name);
    }
    return control;
}

QString shown(QWidget* window, const char* label) {
    return find<QLabel>(window, label)->text();
}

// Replaces the text by key events, as typing would. The old text is deleted first because typing
// an empty string sends no key at all: without the Delete, an empty text would leave the box as it
// was.
void typeInto(QWidget* window, const char* box, const QString& text) {
    auto* edit = find<QLineEdit>(window, box);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

QStringList choices(QWidget* window) {
    auto* box = find<QComboBox>(window, "组合框1");
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

// Chooses the item of that text with the keyboard: Home, then Down until it is the current one.
void choose(QWidget* window, const QString& item) {
    // The count bounds the loop, so an item that is not in the list ends in the failed comparison
    // below and not in endless key presses. That failure returns from this helper only; the
    // calling step runs on.
    auto* box = find<QComboBox>(window, "组合框1");
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < box->count() && box->currentText() != item; ++i) {
        QTest::keyClick(box, Qt::Key_Down);
    }
    QCOMPARE(box->currentText(), item);
}

void typeInterval(QWidget* window, int minutes) {
    auto* box = find<QSpinBox>(window, "数值框1");
    box->setFocus();
    // The old number is selected so that the digits replace it; otherwise typing 60 over 30 would
    // mix both numbers.
    box->selectAll();
    QTest::keyClicks(box, QString::number(minutes));
}

}  // namespace

// Runs each test against its own server, folder and open contact file, made in init and dropped in
// cleanup. A test queues steps through runWindow, notes what the window shows while it is open,
// and compares most of it after the window has closed, together with what account() and the
// keyring hold. A step that makes a box appear queues the step for that box first, because the box
// opens while the click is still being handled.
class SyncSetupWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<synctest::RadicaleServer> server_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<contacts::RecordEngine> engine_;
    QUrl family_;
    QUrl colleagues_;

    // Opens the window, runs the steps for it and the boxes over it, and answers what the window
    // answered; fails the test when a step did not run or a window showed that none was for.
    bool runWindow(const std::function<void(support::ModalScript&)>& steps) {
        // The steps are queued before the window opens, since openSyncSetupWindow comes back only
        // once the window is closed. For the same reason a window step has to end by clicking 按钮4
        // or closing the window in another way. The script lives until this function returns, so
        // steps may hold it by reference and add to it while they run.
        support::ModalScript script;
        steps(script);
        const bool changed = dialogs::openSyncSetupWindow(*engine_);
        // QVERIFY2 leaves the enclosing function with a plain return, which a function answering
        // bool does not allow, hence the lambda. A failure is recorded in the test, but runWindow
        // still returns its answer and the caller goes on.
        [&] {
            QVERIFY2(script.done(), "a window or box that should have shown did not");
            QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
        }();
        return changed;
    }

    // Reads the account from the open file through a RecordSync of its own, so a test compares
    // what was kept and not what the window shows. When nothing was kept, url is empty, which is
    // how the tests recognise it. The file must be open.
    contacts::SyncAccount account() {
        contacts::RecordSync state(*engine_);
        contacts::SyncAccount kept;
        if (!state.readAccount(kept)) {
            qFatal("%s", engine_->lastErrorText().c_str());
        }
        return kept;
    }

    // Types the server's base address, not that of a book: the book is picked from the list that
    // the connection test fills.
    void fillIn(QWidget* window, const QString& password) {
        typeInto(window, "编辑框1", server_->baseUrl().toString());
        typeInto(window, "编辑框2", server_->user());
        typeInto(window, "编辑框3", password);
    }

    // The account kept through the window: the colleagues' book, every 30 minutes.
    void setUpThroughTheWindow() {
        // The contact file and the book are both empty here, and no step is queued for a
        // first-sync question: if one appeared, runWindow would report it as unexpected.
        runWindow([&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                fillIn(window, server_->password());
                support::clickControl(window, "按钮1");
                choose(window, "同事");
                typeInterval(window, 30);
                // Without a keyring the save brings up a message box, so its step has to be
                // waiting before 按钮2 is clicked. Queued after the click, it would come too late.
                if (!keyringExpected()) {
                    script.then([](QWidget* box) {
                        QVERIFY(support::messageText(box).startsWith(
                            "同步设置已保存，但密码没能存进钥匙环："));
                        support::pressMessageButton(box, "确定");
                    });
                }
                support::clickControl(window, "按钮2");
                QCOMPARE(shown(window, "标签11"),
                         QString("已保存：同步通讯录“同事”，每 30 分钟一次。") +
                             (keyringExpected() ? "密码存在钥匙环里。" : "密码没有存进钥匙环。"));
                support::clickControl(window, "按钮4");
            });
        });
    }

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }

    void init() {
        server_ = std::make_unique<synctest::RadicaleServer>();
        QVERIFY2(server_->startError().isEmpty(), qPrintable(server_->startError()));
        family_ = server_->makeAddressBook("family", "家人");
        colleagues_ = server_->makeAddressBook("colleagues", "同事");
        // A second book with the display name 家人, so that the list has to tell two equal names
        // apart. Its address is not kept, only checked.
        QVERIFY(server_->makeAddressBook("family2", "家人").isValid());
        QVERIFY(family_.isValid() && colleagues_.isValid());
        folder_ = std::make_unique<QTemporaryDir>();
        engine_ = std::make_unique<contacts::RecordEngine>();
        const std::string path = folder_->filePath("ming.edb").toStdString();
        // Creating the file does not leave it open for use here; it is opened in a second call
        // before any test touches it.
        QVERIFY(engine_->createFile(path, contacts::contactFields()));
        QVERIFY(engine_->openFile(path));
    }

    void cleanup() {
        // The order matters: the file is closed and the engine dropped before the temporary folder
        // is removed with the file in it.
        engine_->closeFile();
        engine_.reset();
        folder_.reset();
        server_.reset();
        QVERIFY(toolkit::findWindow(dialogs::syncSetupWindowName) == nullptr);
        QVERIFY(support::noWindowLeft());
    }

    void testListsTheBooksAndSaveKeepsTheChosenOne() {
        QStringList listed;
        QString told;
        const bool changed = runWindow([&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                fillIn(window, server_->password());
                support::clickControl(window, "按钮1");
                // Read directly after the click, which works because the click returns only when
                // the connection test is over.
                told = shown(window, "标签11");
                listed = choices(window);
                choose(window, "同事");
                typeInterval(window, 30);
                if (!keyringExpected()) {
                    script.then([](QWidget* box) {
                        QVERIFY(support::messageText(box).startsWith(
                            "同步设置已保存，但密码没能存进钥匙环："));
                        support::pressMessageButton(box, "确定");
                    });
                }
                support::clickControl(window, "按钮2");
                support::clickControl(window, "按钮4");
            });
        });

        QCOMPARE(told, "连接成功，找到 3 个通讯录。请选择要同步的通讯录。");
        // Sorting makes the comparison independent of the order in which the server lists its
        // books. The sort goes by character code: 同 comes before 家, and between the two 家人 entries
        // "2" comes before the full-width closing bracket, so family2 precedes family.
        listed.sort();
        QCOMPARE(listed, QStringList({"同事", "家人（family2）", "家人（family）"}));
        QVERIFY(changed);
        const contacts::SyncAccount kept = account();
        QCOMPARE(kept.url, colleagues_.toString(QUrl::FullyEncoded).toStdString());
        QCOMPARE(kept.user, server_->user().toStdString());
        QCOMPARE(kept.displayName, "同事");
        QCOMPARE(kept.everyMinutes, 30);
        QCOMPARE(kept.passwordInKeyring, keyringExpected());
        // The key is worked out from the account read back from the file, so this also shows that
        // the kept account is enough to find its password again.
        const cardsync::KeyringAnswer stored = cardsync::readPassword(cardsync::passwordKey(kept));
        if (keyringExpected()) {
            QCOMPARE(stored.status, cardsync::KeyringStatus::ok);
            QCOMPARE(stored.password, server_->password());
        } else {
            // A session without a keyring must answer unavailable, which is different from
            // notFound, the answer of a keyring that holds no such entry.
            QCOMPARE(stored.status, cardsync::KeyringStatus::unavailable);
        }
    }

    // A refused password: the server's word in the window, and 保存, which tests again, keeps
    // nothing.
    void wrongPasswordIsToldAndNothingKept() {
        QString afterTest;
        QString afterSave;
        const bool changed = runWindow([&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                fillIn(window, "not-the-password");
                support::clickControl(window, "按钮1");
                afterTest = shown(window, "标签11");
                support::clickControl(window, "按钮2");
                afterSave = shown(window, "标签11");
                // Checked after both the test and the save were refused: neither may have put a
                // book into the list.
                QVERIFY(choices(window).isEmpty());
                support::clickControl(window, "按钮4");
            });
        });

        QVERIFY2(afterTest.startsWith("服务器拒绝了用户名或密码。（HTTP 401"),
                 qPrintable(afterTest));
        QCOMPARE(afterSave, afterTest);
        QVERIFY(!changed);
        QCOMPARE(account().url, "");
    }

    // While a test waits for the server (here a 503 with Retry-After), the window runs on and
    // shows it is busy, but takes no input and cannot be closed from under the test.
    void aTestInProgressCannotBeClosed() {
        synctest::FaultProxy proxy(server_->baseUrl());
        QVERIFY2(proxy.startError().isEmpty(), qPrintable(proxy.startError()));
        // The 503 asks the client to wait one second before it tries again. The look at the window
        // after 300 ms falls inside that wait, and the later success shows that the retry went
        // through.
        proxy.queue(synctest::Fault::answer(503, "PROPFIND").withHeader("Retry-After", "1"));
        QString during;
        // Both start with the value that fails the checks below, so the test cannot pass if the
        // timer never fires.
        bool enabledDuring = true;
        bool openAfterClosing = false;
        QString after;
        runWindow([&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                fillIn(window, server_->password());
                typeInto(window, "编辑框1", proxy.baseUrl().toString());
                // Started before the click, because the click does not return until the connection
                // test is over; the timer fires from the event loop that runs meanwhile. With the
                // window as its context, the callback is dropped if the window is destroyed first.
                QTimer::singleShot(300, window, [&, window] {
                    during = shown(window, "标签11");
                    enabledDuring = window->isEnabled();
                    QTest::keyClick(window, Qt::Key_Escape);
                    window->close();
                    openAfterClosing = toolkit::findWindow(dialogs::syncSetupWindowName) != nullptr;
                });
                support::clickControl(window, "按钮1");
                after = shown(window, "标签11");
                QVERIFY(window->isEnabled());
                support::clickControl(window, "按钮4");
            });
        });

        QCOMPARE(during, "正在连接服务器……");
        QVERIFY(!enabledDuring);
        QVERIFY(openAfterClosing);
        QCOMPARE(after, "连接成功，找到 3 个通讯录。请选择要同步的通讯录。");
    }

    // Opened again: the kept account in the boxes, the password left empty with the hint; a save
    // of a new interval with the box empty keeps the stored password, which must still open the
    // server.
    void reopenedWindowShowsTheAccountAndKeepsTheStoredPassword() {
        if (!keyringExpected()) {
            QSKIP("needs a keyring that holds the password");
        }
        setUpThroughTheWindow();
        contacts::SyncAccount before = account();
        // Written straight into the file, so the window has a past sync to show without one being
        // run. The engine is shared with the window, and the block ends this RecordSync before the
        // window opens.
        before.lastSync = "2026-01-02T03:04:05Z";
        before.lastOutcome = "2026-01-02T03:04:05Z 已同步：上传 1，下载 2";
        {
            contacts::RecordSync state(*engine_);
            QVERIFY(state.writeAccount(before));
        }
        QStringList boxes;
        QString hint;
        QString outcome;
        const bool changed = runWindow([&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                for (const char* box : {"编辑框1", "编辑框2", "编辑框3"}) {
                    boxes << find<QLineEdit>(window, box)->text();
                }
                hint = find<QLineEdit>(window, "编辑框3")->placeholderText();
                outcome = shown(window, "标签10");
                QCOMPARE(find<QSpinBox>(window, "数值框1")->value(), 30);
                // No connection test was run in this window, so the one entry comes from the kept
                // account and not from the server.
                QCOMPARE(choices(window), QStringList{"同事"});
                QVERIFY(!shown(window, "标签8").isEmpty() && shown(window, "标签8") != "还没有");
                typeInterval(window, 60);
                support::clickControl(window, "按钮2");
                support::clickControl(window, "按钮4");
            });
        });

        QCOMPARE(boxes, QStringList({colleagues_.toString(), server_->user(), ""}));
        QCOMPARE(hint, "钥匙环里存着密码，不改就留空");
        // Its time in the person's own zone.
        const QString local = QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate)
                                  .toLocalTime()
                                  .toString("yyyy-MM-dd HH:mm");
        // Only the start and the end are compared, because the offset after UTC depends on the
        // machine. At UTC+8, for example, 03:04:05Z has to appear as 2026-01-02 11:04.
        QVERIFY2(
            outcome.startsWith(local + "（UTC") && outcome.endsWith("） 已同步：上传 1，下载 2"),
            qPrintable(outcome));
        QVERIFY(changed);
        const contacts::SyncAccount after = account();
        QCOMPARE(after.everyMinutes, 60);
        QCOMPARE(after.url, before.url);
        // A save that changes only the interval must not wipe the outcome of the last sync.
        QCOMPARE(after.lastOutcome, before.lastOutcome);
        const cardsync::KeyringAnswer stored = cardsync::readPassword(cardsync::passwordKey(after));
        QCOMPARE(stored.password, server_->password());
    }

    // The stored password goes to the account's own server only: another address (here the same
    // Radicale behind a proxy, another port) with the box empty gets no password at all.
    void theStoredPasswordStaysWithItsServer() {
        if (!keyringExpected()) {
            QSKIP("needs a keyring that holds the password");
        }
        setUpThroughTheWindow();
        // The proxy leads to the same Radicale, which would accept the stored password. A refusal
        // therefore shows that the password was not sent along.
        synctest::FaultProxy proxy(server_->baseUrl());
        QVERIFY2(proxy.startError().isEmpty(), qPrintable(proxy.startError()));
        QString told;
        runWindow([&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                // Only the address is retyped, not the whole form as fillIn does, so the password
                // box stays empty and the stored password is the only one the window could use.
                typeInto(window, "编辑框1", proxy.baseUrl().toString());
                support::clickControl(window, "按钮1");
                told = shown(window, "标签11");
                support::clickControl(window, "按钮4");
            });
        });
        QVERIFY2(told.startsWith("服务器拒绝了用户名或密码。"), qPrintable(told));
    }

    // An address with a password in it, or a server that sends the test elsewhere: told in the
    // window, nothing kept, and the other address (a second proxy) never asked.
    void anAddressLeadingElsewhereKeepsNothing_data() {
        QTest::addColumn<bool>("credentials");
        QTest::newRow("a password in the address") << true;
        QTest::newRow("a redirect to another port") << false;
    }
    void anAddressLeadingElsewhereKeepsNothing() {
        QFETCH(bool, credentials);
        // One proxy is the address typed in, the other is where the redirect points. Their logs
        // show afterwards which of them was asked.
        synctest::FaultProxy given(server_->baseUrl());
        synctest::FaultProxy other(server_->baseUrl());
        QVERIFY2(given.startError().isEmpty(), qPrintable(given.startError()));
        QVERIFY2(other.startError().isEmpty(), qPrintable(other.startError()));
        QUrl address = given.baseUrl();
        const QUrl elsewhere = other.baseUrl().resolved(QUrl("/lin/"));
        if (credentials) {
            address.setUserInfo("lin:" + server_->password());
        } else {
            // Only PROPFIND requests for the root path are redirected. The repeats cover the save
            // as well, which tests the connection again and must meet the same answer.
            given.queue(synctest::Fault::answer(307, "PROPFIND", "^/$")
                            .withHeader("Location", elsewhere.toString())
                            .repeated(10));
        }
        QString afterTest;
        QString afterSave;
        const bool changed = runWindow([&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                fillIn(window, server_->password());
                typeInto(window, "编辑框1", address.toString());
                support::clickControl(window, "按钮1");
                afterTest = shown(window, "标签11");
                support::clickControl(window, "按钮2");
                afterSave = shown(window, "标签11");
                support::clickControl(window, "按钮4");
            });
        });

        if (credentials) {
            QVERIFY2(afterTest.startsWith("地址里不能写用户名或密码"), qPrintable(afterTest));
            QVERIFY(!afterTest.contains(server_->password()));
            // An address with credentials in it is turned down before any request goes out, so
            // even the proxy that was typed in has seen nothing.
            QVERIFY(given.log().empty());
        } else {
            QCOMPARE(afterTest, "服务器把请求转到了 " + elsewhere.toString() +
                                    " 。要用那个地址，请用它重新设置。");
        }
        QCOMPARE(afterSave, afterTest);
        QVERIFY(!changed);
        QCOMPARE(account().url, "");
        QVERIFY(other.log().empty());
    }

    void stopSyncForgetsTheAccountOnlyAfterYes_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("forgotten");
        // The answers are the full button texts, with the & that marks the shortcut key.
        QTest::newRow("yes") << "是(&Y)" << true;
        QTest::newRow("no") << "否(&N)" << false;
    }
    void stopSyncForgetsTheAccountOnlyAfterYes() {
        QFETCH(QString, answer);
        QFETCH(bool, forgotten);
        setUpThroughTheWindow();
        // Taken before the stop, because afterwards the file has no account left from which the
        // password's key could be worked out.
        const contacts::SyncAccount before = account();
        QString question;
        QString told;
        const bool changed = runWindow([&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                // Queued from inside the window's step, ahead of the click on 按钮3 that brings up
                // the question.
                script.then([&](QWidget* box) {
                    question = support::messageText(box);
                    support::pressMessageButton(box, answer);
                });
                support::clickControl(window, "按钮3");
                told = shown(window, "标签11");
                // The stop button goes dead once there is no account to stop, and stays usable
                // after a no.
                QCOMPARE(find<QWidget>(window, "按钮3")->isEnabled(), !forgotten);
                support::clickControl(window, "按钮4");
            });
        });

        QCOMPARE(question, "要停止同步吗？联系人都会保留。");
        QCOMPARE(changed, forgotten);
        QCOMPARE(account().url, forgotten ? "" : before.url);
        if (forgotten) {
            QCOMPARE(told, "已停止同步，联系人都还在。");
            if (keyringExpected()) {
                // Stopping must remove the password from the keyring too, not just the account
                // from the file.
                QCOMPARE(cardsync::readPassword(cardsync::passwordKey(before)).status,
                         cardsync::KeyringStatus::notFound);
            }
        }
    }

    // Before the first sync the window tells what it will do, and goes on or stops at the word.
    void theFirstSyncIsToldBeforeItRuns_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("yes") << "是(&Y)" << true;
        QTest::newRow("no") << "否(&N)" << false;
    }
    void theFirstSyncIsToldBeforeItRuns() {
        QFETCH(QString, answer);
        QFETCH(bool, goesOn);
        // The values follow the order of the contact fields: the name is first, the telephone
        // sixth, the e-mail last. This record has no e-mail, while the matching card on the server
        // has one.
        const std::vector<std::string> typed{"李强", "", "", "", "", "13800138000", ""};
        QVERIFY(engine_->addRecord(typed));
        // p-1 has the same name as the typed record and the same number, written with +86 and
        // spaces, so the two count as one person. Its extra e-mail meets an empty field and is no
        // conflict. p-2 is known to the server only and is the one download. That gives the 0, 1,
        // 1, 0 expected in the question.
        server_->putCard(colleagues_, "p-1.vcf",
                         QByteArray::fromStdString(synctest::phoneCard(
                             "p-1", "李强", "+86 138 0013 8000", "EMAIL:li@example.com\r\n")));
        server_->putCard(colleagues_, "p-2.vcf",
                         QByteArray::fromStdString(synctest::phoneCard("p-2", "王五", "100")));
        QString question;
        QString told;
        runWindow([&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                fillIn(window, server_->password());
                support::clickControl(window, "按钮1");
                choose(window, "同事");
                // Steps run in the order they are queued: without a keyring the message about the
                // password comes first and the first-sync question after it.
                if (!keyringExpected()) {
                    script.then([](QWidget* box) { support::pressMessageButton(box, "确定"); });
                }
                script.then([&](QWidget* box) {
                    question = support::messageText(box);
                    support::pressMessageButton(box, answer);
                });
                support::clickControl(window, "按钮2");
                told = shown(window, "标签11");
                support::clickControl(window, "按钮4");
            });
        });

        QCOMPARE(question,
                 "第一次同步将会：上传 0，下载 1，认作同一个人 1，冲突 0。\n\n"
                 "要现在这样同步吗？选“否”就不同步，同步设置也不保留。");
        QCOMPARE(told, goesOn ? "已同步：上传 0，下载 1，删除 0，冲突 0。"
                              : "没有同步，同步设置也没有保留，联系人都还在。");
        // After a yes, 李强 is still one record and 王五 has been added, which makes 2; after a no,
        // only the typed record is there.
        QCOMPARE(engine_->recordCount(), goesOn ? 2 : 1);
        // After a no the account must be gone again, although the save had already got as far as
        // the question.
        QCOMPARE(account().url.empty(), !goesOn);
        QCOMPARE(account().lastSync.empty(), !goesOn);
        // Holds for both answers: the sync uploads nothing and deletes nothing, so the two cards
        // put there above remain.
        QCOMPARE(server_->listHrefs(colleagues_).size(), 2);
    }
};

// Supplies main with a QApplication. The class with Q_OBJECT is declared in a source file, so the
// moc output has to be included at the end, after the class.
QTEST_MAIN(SyncSetupWindowTest)
#include "sync_setup_window_test.moc"
