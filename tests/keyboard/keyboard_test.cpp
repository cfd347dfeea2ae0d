// The program without a mouse: the card's own keys, what a screen reader is told, each dialog by
// Tab, Enter and Escape, and the card's menu by the arrow keys and Enter. The record editor's keys
// are in its own suite.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <memory>

#include "app/main_window.h"
#include "contacts/record_engine.h"
#include "tests/support/browser_stub.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "tests/support/typing.h"
#include "toolkit/toolkit.h"

namespace {

const std::vector<support::Contact> three = {
    support::contactNamed("张三"), support::contactNamed("李四"), support::contactNamed("王五")};

// What a key did: the window or message that showed, and where the card stands afterwards.
struct Outcome {
    QString shown;  // window title, or the message box's text
    QString cardNumber;
    bool cardLeft = true;
};

QString describe(QWidget* window) {
    const QString text = support::messageText(window);
    return text.isEmpty() ? window->windowTitle() : text;
}

void key(QWidget* target, int k) {
    QTest::keyClick(target, Qt::Key(k));
}

// Whether the button shows itself as the one Enter presses: the style frames it in the
// highlight's blue, where the others have a grey frame.
// Takes the mouse presses a control gets, before its own handlers see them.
class PressCatcher : public QObject {
  public:
    QList<int> presses;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            presses << int(static_cast<QMouseEvent*>(event)->button());
            return true;
        }
        return event->type() == QEvent::MouseButtonRelease;
    }
};

bool drawnAsDefault(QWidget* button) {
    const QImage drawn = button->grab().toImage();
    const int y = drawn.height() / 2;
    QColor darkest = Qt::white;
    for (int x = 0; x < 3; ++x) {
        const QColor colour = drawn.pixelColor(x, y);
        darkest = colour.lightness() < darkest.lightness() ? colour : darkest;
    }
    return darkest.blue() - darkest.red() > 40;
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<support::StartedCard> started;

    QWidget* card() { return started->card.widget(); }
    QString cardText(const char* label) { return started->text(label); }

    // Opens the menu with a right press on the card; `inMenu` works it by keys. Any window the
    // chosen item opens is noted and closed with Escape.
    Outcome fromMenu(const std::function<void(QWidget*)>& inMenu) {
        Outcome outcome;
        support::ModalScript script;
        script.then(inMenu).then([&](QWidget* window) {
            outcome.shown = describe(window);
            key(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
        });
        support::clickControl(card(), "透明标签6", Qt::RightButton);
        outcome.cardLeft = toolkit::findWindow(app::mainWindowName) != nullptr;
        if (outcome.cardLeft) {
            outcome.cardNumber = cardText("标签3");
        }
        return outcome;
    }

    // Opens a dialog from the menu and runs `inDialog` on it, which must close it.
    void withDialog(const QString& item, const support::ModalScript::Step& inDialog) {
        support::openFromCardMenu(card(), item, inDialog);
    }

    // Tab from the focused control, `count` times: the names of the controls it reaches.
    static QStringList tabWalk(int count, Qt::Key k = Qt::Key_Tab) {
        QStringList walked;
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(QApplication::focusWidget(), k);
            walked << QApplication::focusWidget()->objectName();
        }
        return walked;
    }

    // The records in the file, once the card is gone and the file closed.
    std::vector<support::Contact> fileAfterClosing() {
        started.reset();
        contacts::recordEngine().closeFile();
        return support::readContactFile();
    }

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    void init() {
        support::writeContactFile(three);
        started = std::make_unique<support::StartedCard>();
        QVERIFY(QTest::qWaitForWindowExposed(card()));
    }
    void cleanup() {
        started.reset();
        QVERIFY(support::finishCardTest());
    }

    // Down from the top reaches the items in order, separators skipped; Up wraps to the end.
    void theMenuByArrowsAndEnter_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("cardNumber");
        const auto downs = [](int n) {
            QList<int> keys(n, Qt::Key_Down);
            keys << Qt::Key_Return;
            return keys;
        };
        QTest::newRow("增加记录") << downs(1) << "加入记录"
                                  << "1";
        QTest::newRow("修改记录") << downs(2) << "修改记录"
                                  << "1";
        QTest::newRow("删除记录") << downs(3) << "你决定删除这条记录吗？"
                                  << "1";
        QTest::newRow("首记录") << downs(4) << ""
                                << "1";
        QTest::newRow("上一记录") << downs(5) << "已到首记录了。"
                                  << "1";
        QTest::newRow("下一记录") << downs(6) << ""
                                  << "2";
        QTest::newRow("尾记录") << downs(7) << ""
                                << "3";
        QTest::newRow("查找记录") << downs(8) << "记录查找"
                                  << "1";
        QTest::newRow("帮助") << downs(9) << "帮助"
                              << "1";
        QTest::newRow("关于") << downs(10) << "关于"
                              << "1";
        QTest::newRow("Down past the end wraps to 增加记录") << downs(12) << "加入记录"
                                                             << "1";
        QTest::newRow("Up, Up: 关于")
            << QList<int>{Qt::Key_Up, Qt::Key_Up, Qt::Key_Return} << "关于"
            << "1";
        QTest::newRow("keypad Enter")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down,
                          Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter}
            << ""
            << "2";
        QTest::newRow("Escape chooses nothing") << QList<int>{Qt::Key_Down, Qt::Key_Escape} << ""
                                                << "1";
    }
    void theMenuByArrowsAndEnter() {
        QFETCH(QList<int>, keys);
        QFETCH(QString, shown);
        QFETCH(QString, cardNumber);
        const Outcome outcome = fromMenu([keys](QWidget* menu) {
            QVERIFY(qobject_cast<QMenu*>(menu) != nullptr);
            for (int k : keys) {
                key(menu, k);
            }
        });
        QCOMPARE(outcome.shown, shown);
        QVERIFY(outcome.cardLeft);
        QCOMPARE(outcome.cardNumber, cardNumber);
        QCOMPARE(fileAfterClosing(), three);  // Escape answered the question No
    }

    void theMenuEndsTheProgramWithUp() {
        const Outcome outcome =
            fromMenu([](QWidget* menu) { key(menu, Qt::Key_Up), key(menu, Qt::Key_Return); });
        QVERIFY(!outcome.cardLeft);
        QCOMPARE(fileAfterClosing(), three);
    }

    // The search window: the box has the focus, Tab runs box, 开始查找, 取消 and back, Enter on
    // a button presses it, Shift+Tab walks back. (Enter in the box and Escape: search suite.)
    void theSearchWindowByKeys() {
        auto seen = std::make_shared<QString>();
        withDialog(QStringLiteral("查找记录"), [&](QWidget* window) {
            QVERIFY(QTest::qWaitForWindowActive(window));
            QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("编辑框1"));
            QCOMPARE(tabWalk(3), QStringList({"按钮1", "按钮2", "编辑框1"}));
            QCOMPARE(tabWalk(2, Qt::Key_Backtab), QStringList({"按钮2", "按钮1"}));
            // Chinese text arrives as an input method delivers it: keys carrying characters.
            support::typeText(window->findChild<QLineEdit*>(QStringLiteral("编辑框1")),
                              QStringLiteral("王五"));
            key(QApplication::focusWidget(), Qt::Key_Return);  // on 开始查找
            QCOMPARE(cardText("标签10"), QStringLiteral("王五"));
            key(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("按钮2"));
            key(QApplication::focusWidget(), Qt::Key_Space);  // 取消, as a pressed button
        });
        QCOMPARE(cardText("标签3"), QStringLiteral("3"));
    }

    // The help window: Enter anywhere presses its default button 确定; Tab leaves the read-only
    // text for the button.
    void theHelpWindowByKeys_data() {
        QTest::addColumn<bool>("tabFirst");
        QTest::newRow("Enter at once") << false;
        QTest::newRow("Tab, then Enter") << true;
    }
    void theHelpWindowByKeys() {
        QFETCH(bool, tabFirst);
        QPointer<QWidget> opened;
        withDialog(QStringLiteral("帮助"), [&](QWidget* window) {
            opened = window;
            QVERIFY(QTest::qWaitForWindowActive(window));
            auto* ok = window->findChild<QAbstractButton*>(QStringLiteral("按钮1"));
            QVERIFY(ok->property("default").toBool());
            if (tabFirst) {
                QCOMPARE(tabWalk(1).last(), QStringLiteral("按钮1"));
            }
            key(QApplication::focusWidget(), Qt::Key_Return);
        });
        QVERIFY(opened.isNull() || !opened->isVisible());
    }

    // The about window opens with nothing inside it focused: Enter, Escape and Space close it as
    // a press does, and none of them opens the link.
    void theAboutWindowClosesByKeys_data() {
        QTest::addColumn<int>("k");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void theAboutWindowClosesByKeys() {
        QFETCH(int, k);
        support::BrowserStub browser;
        QPointer<QWidget> opened;
        bool noControlFocused = false;
        withDialog(QStringLiteral("关于"), [&](QWidget* window) {
            opened = window;
            QVERIFY(QTest::qWaitForWindowActive(window));
            QWidget* focused = QApplication::focusWidget();
            noControlFocused = focused == nullptr || focused == window;
            key(focused != nullptr ? focused : window, k);
        });
        QVERIFY(noControlFocused);
        QVERIFY(opened.isNull() || !opened->isVisible());
        QCOMPARE(browser.opened, QStringList());
    }

    // Tab reaches the link, which then shows a focus frame; Enter and Space there open it and
    // leave the window open; Escape still closes it.
    void theAboutWindowsLinkByTab() {
        support::BrowserStub browser;
        QPointer<QWidget> opened;
        bool framed = false, openAfterKeys = false;
        withDialog(QStringLiteral("关于"), [&](QWidget* window) {
            opened = window;
            QVERIFY(QTest::qWaitForWindowActive(window));
            auto* link = window->findChild<QWidget*>(QStringLiteral("超级链接框1"));
            const QImage unfocused = link->grab().toImage();
            key(window, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), link);
            framed = link->grab().toImage() != unfocused;
            key(link, Qt::Key_Return);
            key(link, Qt::Key_Space);
            key(link, Qt::Key_Tab);  // the one stop of the window: still the link
            openAfterKeys = window->isVisible() && QApplication::focusWidget() == link;
            key(link, Qt::Key_Escape);
        });
        QVERIFY(framed);
        QVERIFY(openAfterKeys);
        QCOMPARE(browser.opened.size(), 2);
        QVERIFY(opened.isNull() || !opened->isVisible());
    }

    // The Menu key and Shift+F10 open the card's menu below the name, whatever the pointer's
    // place; its items then work as after a right press. Other keys open nothing.
    void theCardsMenuByTheMenuKey_data() {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier) << true;
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << true;
        QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << false;
        QTest::newRow("Ctrl+F10") << int(Qt::Key_F10) << int(Qt::ControlModifier) << false;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << false;
    }
    void theCardsMenuByTheMenuKey() {
        QFETCH(int, k);
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        QCursor::setPos(card()->mapToGlobal(QPoint(300, 200)));
        QPoint menuAt;
        {
            support::ModalScript script;
            script.then([&](QWidget* menu) {
                QVERIFY(qobject_cast<QMenu*>(menu) != nullptr);
                menuAt = menu->pos();
                for (int i = 0; i < 5; ++i) {  // from the first entry, which is selected
                    key(menu, Qt::Key_Down);
                }
                key(menu, Qt::Key_Return);  // 下一记录
            });
            QTest::keyClick(card(), Qt::Key(k), Qt::KeyboardModifiers(modifiers));
            QTest::qWait(20);
            QCOMPARE(script.done(), opens);
            QVERIFY(script.unexpected().isEmpty());
        }
        const QWidget* name = card()->findChild<QWidget*>(QStringLiteral("标签10"));
        QCOMPARE(menuAt, opens ? name->mapToGlobal(QPoint(0, name->height())) : QPoint());
        QCOMPARE(cardText("标签3"), opens ? QStringLiteral("2") : QStringLiteral("1"));
    }

    // After a save the name box has the focus, wherever it was, so the next name typed lands
    // there; after a refused duplicate its text is selected, to be changed at once.
    void theNameBoxHasTheFocusAfterASave_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("selected");
        QTest::newRow("added, by Enter") << "赵六" << true << "加入成功" << false;
        QTest::newRow("added, by the button") << "赵六" << false << "加入成功" << false;
        QTest::newRow("a duplicate") << "李四" << false << "这个人已经有记录了。" << true;
    }
    void theNameBoxHasTheFocusAfterASave() {
        QFETCH(QString, name);
        QFETCH(bool, byEnter);
        QFETCH(QString, message);
        QFETCH(bool, selected);
        QString focused, selection;
        support::chooseFromCardMenu(card(), QStringLiteral("增加记录"), [&](auto& script) {
            script.then([&](QWidget* editor) {
                QVERIFY(QTest::qWaitForWindowActive(editor));
                auto* box = editor->findChild<QLineEdit*>(QStringLiteral("编辑框1"));
                support::typeText(box, name);
                key(box, Qt::Key_Tab);  // the focus leaves the name box
                if (byEnter) {
                    key(QApplication::focusWidget(), Qt::Key_Return);
                } else {
                    support::clickControl(editor, "按钮1");
                }
                focused = editor->focusWidget()->objectName();  // has it once active again
                selection = box->selectedText();
                key(editor, Qt::Key_Escape);
            });
            script.then(support::acknowledge(message));
        });
        QCOMPARE(focused, QStringLiteral("编辑框1"));
        QCOMPARE(selection, selected ? name : QString());
    }

    // In the editor and the search window the button Enter presses is drawn as such: the save
    // or search button while the focus is in a box, a button itself once Tab has reached it.
    void theDefaultButtonIsDrawnAsSuch_data() {
        QTest::addColumn<QString>("item");
        QTest::newRow("增加记录") << "增加记录";
        QTest::newRow("修改记录") << "修改记录";
        QTest::newRow("查找记录") << "查找记录";
    }
    void theDefaultButtonIsDrawnAsSuch() {
        QFETCH(QString, item);
        QList<std::pair<bool, bool>>
            drawn;  // 按钮1, 按钮2: at opening, on 按钮2, on 按钮1, in a box
        withDialog(item, [&](QWidget* window) {
            QVERIFY(QTest::qWaitForWindowActive(window));
            auto* box = window->findChild<QWidget*>(QStringLiteral("编辑框1"));
            auto* save = window->findChild<QWidget*>(QStringLiteral("按钮1"));
            auto* back = window->findChild<QWidget*>(QStringLiteral("按钮2"));
            const auto look = [&] {
                drawn << std::pair{drawnAsDefault(save), drawnAsDefault(back)};
            };
            look();
            back->setFocus(Qt::TabFocusReason);
            look();
            save->setFocus(Qt::BacktabFocusReason);
            look();
            box->setFocus(Qt::BacktabFocusReason);
            look();
            back->setFocus(Qt::TabFocusReason);
            key(back, Qt::Key_Return);  // presses 返回 or 取消: the window closes
        });
        const QList<std::pair<bool, bool>> expected = {
            {true, false}, {false, true}, {true, false}, {true, false}};
        QCOMPARE(drawn, expected);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // Each key on the card runs its menu entry's command, with the same boundary messages; the
    // keys go to the card's focused overlay, and it has the focus again once a window closes.
    void theCardsKeys_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("cardNumber");
        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
        const QString nothing;
        QTest::newRow("Right") << 1 << int(Qt::Key_Right) << none << nothing << "2";
        QTest::newRow("Down") << 1 << int(Qt::Key_Down) << none << nothing << "2";
        QTest::newRow("PageDown") << 1 << int(Qt::Key_PageDown) << none << nothing << "2";
        QTest::newRow("Space") << 1 << int(Qt::Key_Space) << none << nothing << "2";
        QTest::newRow("Right at the last") << 3 << int(Qt::Key_Right) << none << "已到尾记录了。"
                                           << "3";
        QTest::newRow("Left") << 2 << int(Qt::Key_Left) << none << nothing << "1";
        QTest::newRow("Up") << 2 << int(Qt::Key_Up) << none << nothing << "1";
        QTest::newRow("PageUp") << 2 << int(Qt::Key_PageUp) << none << nothing << "1";
        QTest::newRow("Up at the first") << 1 << int(Qt::Key_Up) << none << "已到首记录了。"
                                         << "1";
        QTest::newRow("Home") << 3 << int(Qt::Key_Home) << none << nothing << "1";
        QTest::newRow("End") << 1 << int(Qt::Key_End) << none << nothing << "3";
        QTest::newRow("keypad End")
            << 1 << int(Qt::Key_End) << int(Qt::KeypadModifier) << nothing << "3";
        QTest::newRow("Insert") << 2 << int(Qt::Key_Insert) << none << "加入记录"
                                << "2";
        QTest::newRow("Ctrl+N") << 2 << int(Qt::Key_N) << ctrl << "加入记录"
                                << "2";
        QTest::newRow("Enter") << 2 << int(Qt::Key_Return) << none << "修改记录"
                               << "2";
        QTest::newRow("keypad Enter")
            << 2 << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "修改记录"
            << "2";
        QTest::newRow("F2") << 2 << int(Qt::Key_F2) << none << "修改记录"
                            << "2";
        QTest::newRow("Delete, answered No")
            << 2 << int(Qt::Key_Delete) << none << "你决定删除这条记录吗？"
            << "2";
        QTest::newRow("Ctrl+F") << 2 << int(Qt::Key_F) << ctrl << "记录查找"
                                << "2";
        QTest::newRow("F1") << 2 << int(Qt::Key_F1) << none << "帮助"
                            << "2";
        // N alone is typing: it opens the find line (tests/find_line).
        QTest::newRow("Alt+N") << 2 << int(Qt::Key_N) << int(Qt::AltModifier) << nothing << "2";
        QTest::newRow("Ctrl+Shift+N")
            << 2 << int(Qt::Key_N) << int(ctrl | Qt::ShiftModifier) << nothing << "2";
        QTest::newRow("Shift+Right")
            << 2 << int(Qt::Key_Right) << int(Qt::ShiftModifier) << nothing << "2";
    }
    void theCardsKeys() {
        QFETCH(int, from);
        QFETCH(int, k);
        QFETCH(int, modifiers);
        QFETCH(QString, shown);
        QFETCH(QString, cardNumber);
        started->moveTo(from);
        QWidget* overlay = card()->findChild<QWidget*>(QStringLiteral("透明标签6"));
        QTRY_COMPARE(QApplication::focusWidget(), overlay);
        QString seen;
        {
            support::ModalScript script;
            if (!shown.isEmpty()) {
                script.then([&](QWidget* window) {
                    seen = describe(window);
                    QWidget* focused = QApplication::focusWidget();
                    key(focused != nullptr ? focused : window, Qt::Key_Escape);
                });
            }
            QTest::keyClick(overlay, Qt::Key(k), Qt::KeyboardModifiers(modifiers));
            QTest::qWait(20);
            QVERIFY(script.done());
            QCOMPARE(script.unexpected(), QStringList());
        }
        QCOMPARE(seen, shown);
        QCOMPARE(cardText("标签3"), cardNumber);
        QTRY_COMPARE(QApplication::focusWidget(), overlay);
        QCOMPARE(fileAfterClosing(), three);
    }

    void ctrlQEndsTheProgram() {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(toolkit::findWindow(app::mainWindowName) == nullptr);
        QCOMPARE(fileAfterClosing(), three);
    }

    // A held key pages on by its repeats; at the last card the boundary message shows once, and
    // the repeats that follow, on the message or on the card, are dropped until the key is let
    // go. The next press shows it again.
    void aHeldKeyShowsTheBoundaryOnce() {
        QWidget* overlay = QApplication::focusWidget();
        QVERIFY(overlay != nullptr);
        const auto send = [](QWidget* to, QEvent::Type type, bool repeat) {
            QKeyEvent event(type, Qt::Key_Right, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(to, &event);
        };
        QString shownWhileHeld;
        bool stayedThroughRepeats = false;
        support::ModalScript script;
        script.then([&](QWidget* box) {
            shownWhileHeld = support::messageText(box);
            for (int i = 0; i < 3; ++i) {
                send(QApplication::focusWidget(), QEvent::KeyPress, true);
            }
            QTest::qWait(20);
            stayedThroughRepeats = box->isVisible();
            support::pressMessageButton(box, QStringLiteral("确定"));
        });
        send(overlay, QEvent::KeyPress, false);
        QCOMPARE(cardText("标签3"), QStringLiteral("2"));
        send(overlay, QEvent::KeyPress, true);
        QCOMPARE(cardText("标签3"), QStringLiteral("3"));
        send(overlay, QEvent::KeyPress, true);  // the boundary: one box
        QCOMPARE(shownWhileHeld, QStringLiteral("已到尾记录了。"));
        QVERIFY(stayedThroughRepeats);
        send(overlay, QEvent::KeyPress, true);
        send(overlay, QEvent::KeyPress, true);
        QTest::qWait(20);
        QVERIFY(script.done());
        QCOMPARE(script.unexpected(), QStringList());

        send(overlay, QEvent::KeyRelease, false);
        script.then(support::acknowledge(QStringLiteral("已到尾记录了。")));
        send(overlay, QEvent::KeyPress, false);
        QTest::qWait(20);
        QVERIFY(script.done());
        QCOMPARE(script.unexpected(), QStringList());
    }

    // From the keyboard the menu opens with its first entry selected, so Enter chooses it; from
    // a right press nothing is selected, as before. No entry shows a shortcut.
    void theMenuFromTheKeyboardSelectsItsFirstEntry_data() {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Menu key") << true;
        QTest::newRow("right press") << false;
    }
    void theMenuFromTheKeyboardSelectsItsFirstEntry() {
        QFETCH(bool, byKey);
        QString active = QStringLiteral("(none)");
        QStringList shortcuts;
        QString opened;
        support::ModalScript script;
        script.then([&](QWidget* window) {
            auto* menu = qobject_cast<QMenu*>(window);
            QVERIFY(menu != nullptr);
            QTest::qWait(20);
            if (menu->activeAction() != nullptr) {
                active = menu->activeAction()->text();
            }
            for (QAction* action : menu->actions()) {
                if (!action->shortcut().isEmpty()) {
                    shortcuts << action->text();
                }
            }
            key(menu, byKey ? Qt::Key_Return : Qt::Key_Escape);
        });
        if (byKey) {
            script.then([&](QWidget* editor) {
                opened = editor->windowTitle();
                key(editor, Qt::Key_Escape);
            });
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
        } else {
            support::clickControl(card(), "透明标签6", Qt::RightButton);
        }
        QTest::qWait(20);
        QVERIFY(script.done());
        QCOMPARE(active, byKey ? QStringLiteral("增加记录") : QStringLiteral("(none)"));
        QCOMPARE(opened, byKey ? QStringLiteral("加入记录") : QString());
        QCOMPARE(shortcuts, QStringList());
    }

    // The focused card says the status line and each caption with its value, in drawn order,
    // and says it again at each move; the value labels keep their own names.
    void theCardIsReadAfterAMove() {
        QWidget* overlay = QApplication::focusWidget();
        QVERIFY(overlay != nullptr);
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(overlay);
        QVERIFY(spoken != nullptr);
        QVERIFY(spoken->state().focusable);
        const QString first = spoken->text(QAccessible::Name);
        QVERIFY2(first.startsWith(QStringLiteral("当前第 1 条，总计 3 条；姓名 张三；")),
                 qUtf8Printable(first));
        QTest::keyClick(overlay, Qt::Key_Right);
        QCOMPARE(spoken->text(QAccessible::Name),
                 QStringLiteral("当前第 2 条，总计 3 条；姓名 李四；职务 李四的职务；"
                                "工作单位 李四的单位；家庭地址 李四的地址；QQ号码 10001；"
                                "联系电话 010-1234；电子邮件 李四@example.cn"));
        QCOMPARE(QApplication::focusWidget(), overlay);
        auto* name = card()->findChild<QWidget*>(QStringLiteral("标签10"));
        QCOMPARE(QAccessible::queryAccessibleInterface(name)->text(QAccessible::Name),
                 QStringLiteral("李四"));
    }

    // The red X is a button named 关闭, out of the Tab chain, whose press action is a press.
    void theCloseLabelIsAButton() {
        auto* close = card()->findChild<QWidget*>(QStringLiteral("标签1"));
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(close);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("关闭"));
        QCOMPARE(close->focusPolicy(), Qt::NoFocus);
        QAccessibleActionInterface* actions = button->actionInterface();
        QVERIFY(actions != nullptr);
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        // The press itself would end this process: it is caught on its way.
        PressCatcher catcher;
        close->installEventFilter(&catcher);
        actions->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(catcher.presses, QList<int>{int(Qt::LeftButton)});
    }

    // The about window's link is a link to its target, with an action that opens it.
    void theAboutLinkIsALink() {
        support::BrowserStub browser;
        QString description;
        QAccessible::Role role = QAccessible::NoRole;
        QString target;
        withDialog(QStringLiteral("关于"), [&](QWidget* window) {
            auto* link = window->findChild<QWidget*>(QStringLiteral("超级链接框1"));
            target = link->property("target").toString();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(link);
            role = accessible->role();
            description = accessible->text(QAccessible::Description);
            accessible->actionInterface()->doAction(QStringLiteral("activate"));
            key(window, Qt::Key_Escape);
        });
        QCOMPARE(role, QAccessible::Link);
        QVERIFY(!target.isEmpty());
        QCOMPARE(description, target);
        QCOMPARE(browser.opened, QStringList{target});
    }

    // Qt's own texts are in Chinese, such as an edit box's menu, when the translation is there.
    void anEditBoxsMenuIsInChinese() {
        const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFile::exists(translations + QStringLiteral("/qtbase_zh_CN.qm"))) {
            QSKIP("Qt's Chinese translation is not installed (qt6-translations-l10n)");
        }
        QLineEdit box;
        box.setText(QStringLiteral("张三"));
        const std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
        QStringList texts;
        for (QAction* action : menu->actions()) {
            texts << action->text();
        }
        const QString all = texts.join(QLatin1Char(' '));
        // Qt's translation writes Undo in the older form 撤消.
        for (const char* wanted : {"撤", "剪切", "复制", "粘贴", "全选"}) {
            QVERIFY2(all.contains(QString::fromUtf8(wanted)), qUtf8Printable(all));
        }
        QVERIFY2(!all.contains(QStringLiteral("Undo")), qUtf8Printable(all));
    }

    // A message box: Enter and Escape both answer its one button.
    void aMessageByKeys_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void aMessageByKeys() {
        QFETCH(int, answer);
        auto seen = std::make_shared<QString>();
        support::openFromCardMenu(card(), QStringLiteral("上一记录"), [&](QWidget* box) {
            *seen = support::messageText(box);
            key(QApplication::focusWidget() ? QApplication::focusWidget() : box, answer);
        });
        QCOMPARE(*seen, QStringLiteral("已到首记录了。"));
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
