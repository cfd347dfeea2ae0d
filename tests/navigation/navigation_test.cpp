// The card's context menu and the commands behind it, driven as a user would: a right press on
// the card opens the real pop-up menu, an item is chosen with a click, and the message boxes
// are answered with their buttons or keys.
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "tests/support/card_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

using support::Contact;

namespace {

const QStringList fiveNames = {"张三", "李四", "王五", "赵六", "钱七"};

// Written into the name label before a command: still there afterwards means no redraw.
const QString notRedrawn = QStringLiteral("（未重画）");

QStringList namesIn(const std::vector<Contact>& records) {
    QStringList names;
    for (const Contact& record : records) {
        names << QString::fromStdString(record[0]);
    }
    return names;
}

// What a message box showed before it was answered.
struct SeenBox {
    // Copied out while the box is up, because the tests compare it after the box has closed.
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QString focused;
};

SeenBox describe(QWidget* widget) {
    SeenBox seen;
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box == nullptr) {
        // The class name goes where the box's text is compared, so the failure message tells what
        // opened instead.
        seen.text =
            QStringLiteral("(not a message box: %1)").arg(widget->metaObject()->className());
        return seen;
    }
    seen.text = box->text();
    seen.title = box->windowTitle();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) {
        seen.buttons << button->text();
    }
    if (box->defaultButton() != nullptr) {
        seen.defaultButton = box->defaultButton()->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
        seen.focused = button->text();
    }
    return seen;
}

// A step that notes the box and then answers it: with a button's caption, or with a key
// pressed on the focused control.
support::ModalScript::Step answerBox(SeenBox* seen, const QString& caption,
                                     Qt::Key key = Qt::Key_unknown) {
    // The copies keep caption and key valid until the script runs the step; seen is only a
    // pointer, so its target has to outlive the script.
    return [=](QWidget* widget) {
        *seen = describe(widget);
        // A key wins over the caption. It goes to the control that has the focus, as a typed key
        // would, so the outcome depends on which button the box has focused.
        if (key != Qt::Key_unknown) {
            QWidget* target = QApplication::focusWidget();
            QTest::keyClick(target != nullptr ? target : widget, key);
        } else if (qobject_cast<QMessageBox*>(widget) != nullptr) {
            support::pressMessageButton(widget, caption);
        }
        if (widget->isVisible()) {
            widget->close();  // never leave a box open behind a failed step
        }
    };
}

support::ModalScript::Step choose(const QString& item) {
    return [item](QWidget* menu) {
        support::chooseMenuItem(menu, item);
        // A choice normally closes the menu; one left open is shut here so that the test goes on
        // to its checks.
        if (menu->isVisible()) {
            menu->close();
        }
    };
}

// The started card, read and driven as the commands here need it.
struct StartedCard : support::StartedCard {
    // These read the labels on the card, not the engine, so a test can tell a moved cursor from a
    // redrawn card.
    QString name() const { return text("标签10"); }
    QString number() const { return text("标签3"); }
    QString count() const { return text("标签2"); }
    void markNotRedrawn() { toolkit::setText(card, "标签10", notRedrawn.toStdString()); }
    // Puts the cursor on that record and the card on it, as earlier commands would have.
    void moveTo(int number) {
        // skipRecords is relative, so the cursor goes to the first record first: moveTo(3) skips 2
        // from record 1.
        contacts::recordEngine().goFirst();
        contacts::recordEngine().skipRecords(number - 1);
        app::showCurrentRecord();
    }
    // A real press and release of a mouse button at a point of the window, routed by Qt to
    // whatever control lies there.
    void press(Qt::MouseButton button, QPoint at) {
        // Sent to the window, not to a child widget, so at is in window coordinates and the
        // overlay takes part in the hit test.
        QTest::mouseClick(card.widget()->windowHandle(), button, {}, at);
    }
};

// A point on empty card area, covered by the overlay only.
const QPoint emptyCardArea(30, 140);

}  // namespace

// Qt Test runs init before and cleanup after every data row, so each row starts with no contact
// file and writes its own. The usual order is to write the file, start the card, place the cursor,
// mark the name label, set up the script, then press. The script has to exist before the press,
// since it answers the windows the press opens.
class NavigationTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    void init() { support::removeContactFile(); }
    // Checked in cleanup, so that a failure here counts against the test that has just run.
    void cleanup() { QVERIFY(support::finishCardTest()); }

    // from and to are record numbers. A row with a message expects the cursor to stay, so its from
    // and to are equal; a row without one expects a silent redraw, even where the cursor has
    // nowhere to go.
    void eachCommandFromTheFirstAMiddleAndTheLastRecord_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("message");
        const QString atFirst = QStringLiteral("已到首记录了。");
        const QString atLast = QStringLiteral("已到尾记录了。");
        QTest::newRow("首记录 at 1") << "首记录" << 1 << 1 << QString();
        QTest::newRow("首记录 at 3") << "首记录" << 3 << 1 << QString();
        QTest::newRow("首记录 at 5") << "首记录" << 5 << 1 << QString();
        QTest::newRow("上一记录 at 1") << "上一记录" << 1 << 1 << atFirst;
        QTest::newRow("上一记录 at 3") << "上一记录" << 3 << 2 << QString();
        QTest::newRow("上一记录 at 5") << "上一记录" << 5 << 4 << QString();
        QTest::newRow("下一记录 at 1") << "下一记录" << 1 << 2 << QString();
        QTest::newRow("下一记录 at 3") << "下一记录" << 3 << 4 << QString();
        QTest::newRow("下一记录 at 5") << "下一记录" << 5 << 5 << atLast;
        QTest::newRow("尾记录 at 1") << "尾记录" << 1 << 5 << QString();
        QTest::newRow("尾记录 at 3") << "尾记录" << 3 << 5 << QString();
        QTest::newRow("尾记录 at 5") << "尾记录" << 5 << 5 << QString();
    }
    void eachCommandFromTheFirstAMiddleAndTheLastRecord() {
        QFETCH(QString, item);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, message);
        support::writeContactFile(support::contactsNamed(fiveNames));
        StartedCard started;
        started.moveTo(from);
        // Comes after moveTo, which redraws the card and would wipe out the marker.
        started.markNotRedrawn();

        SeenBox seen;
        support::ModalScript script;
        script.then(choose(item));
        // A box is scripted only where one is expected; otherwise one that shows ends up in
        // script.unexpected().
        if (!message.isEmpty()) {
            script.then(answerBox(&seen, QStringLiteral("确定")));
        }
        started.press(Qt::RightButton, emptyCardArea);

        QVERIFY(script.done());
        QCOMPARE(script.unexpected(), QStringList());
        QCOMPARE(contacts::recordEngine().recordNumber(), to);
        if (message.isEmpty()) {
            // The name in place of the marker proves the redraw: from 3, "上一记录" must show
            // fiveNames[1], 李四, and number 2.
            QCOMPARE(started.name(), fiveNames[to - 1]);
            QCOMPARE(started.number(), QString::number(to));
            QCOMPARE(started.count(), QStringLiteral("5"));
        } else {
            QCOMPARE(seen.text, message);
            QCOMPARE(seen.title, QStringLiteral("翎卡簿"));
            // NoIcon is also what an unfilled SeenBox holds; the text compared above shows that a
            // box was really described.
            QCOMPARE(seen.icon, QMessageBox::NoIcon);
            QCOMPARE(seen.buttons, QStringList({"确定"}));
            // The command must stop before redrawing, so marker and old number both remain.
            QCOMPARE(started.name(), notRedrawn);
            QCOMPARE(started.number(), QString::number(from));
        }
    }

    // The points lie on different parts of the card, but the expected result depends only on the
    // record the press starts from.
    void aLeftPressAnywhereOnTheCardPagesForward_data() {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("message");
        // Caption 透明标签1 (56,88 72x24), value 标签50 (120,88 272x24), status line 标签6
        // (360,8 16x16), and card area with nothing under the overlay.
        QTest::newRow("caption") << QPoint(70, 100) << 2 << QString();
        QTest::newRow("value") << QPoint(200, 100) << 2 << QString();
        QTest::newRow("status line") << QPoint(368, 16) << 2 << QString();
        QTest::newRow("empty area") << emptyCardArea << 2 << QString();
        QTest::newRow("value, at the last") << QPoint(200, 100) << 5 << "已到尾记录了。";
        // Row 223 is the last that pages; the strip tested below begins at row 224.
        QTest::newRow("overlay's last row") << QPoint(200, 223) << 5 << "已到尾记录了。";
    }
    void aLeftPressAnywhereOnTheCardPagesForward() {
        QFETCH(QPoint, at);
        QFETCH(int, from);
        QFETCH(QString, message);
        support::writeContactFile(support::contactsNamed(fiveNames));
        StartedCard started;
        started.moveTo(from);
        started.markNotRedrawn();

        SeenBox seen;
        support::ModalScript script;
        if (!message.isEmpty()) {
            script.then(answerBox(&seen, QStringLiteral("确定")));
        }
        started.press(Qt::LeftButton, at);

        QVERIFY(script.done());
        QCOMPARE(script.unexpected(), QStringList());
        // Without an expected box seen stays unfilled, and its empty text equals the empty
        // message.
        QCOMPARE(seen.text, message);
        // A press from 2 lands on 3 and shows 王五; a press from 5 stays on 5 with the marker in
        // place.
        const int to = message.isEmpty() ? from + 1 : from;
        QCOMPARE(contacts::recordEngine().recordNumber(), to);
        QCOMPARE(started.name(), message.isEmpty() ? fiveNames[to - 1] : notRedrawn);
    }

    // The strip covers rows 224 to 239; the points take its first and last rows with either
    // button.
    void aPressInTheBottomStripDoesNothing_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("left, top row of the strip") << Qt::LeftButton << QPoint(200, 224);
        QTest::newRow("left, bottom row") << Qt::LeftButton << QPoint(5, 239);
        QTest::newRow("right, top row of the strip") << Qt::RightButton << QPoint(200, 224);
        QTest::newRow("right, bottom right corner") << Qt::RightButton << QPoint(407, 239);
    }
    void aPressInTheBottomStripDoesNothing() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, at);
        support::writeContactFile(support::contactsNamed(fiveNames));
        StartedCard started;
        // From a middle record a step either way would change the number, so neither could hide at
        // an end of the file.
        started.moveTo(3);
        started.markNotRedrawn();

        support::ModalScript script;  // no steps: any menu or box that shows is a fault
        started.press(button, at);
        // Runs the event loop for a moment, so that a menu or box opened with a delay would still
        // be caught.
        QTest::qWait(50);

        QCOMPARE(script.unexpected(), QStringList());
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QCOMPARE(contacts::recordEngine().recordNumber(), 3);
        QCOMPARE(started.name(), notRedrawn);
    }

    // Our engine numbers the empty file's nonexistent current record 0, so 0 == 0 stops
    // "下一记录" and "上一记录" skips, which stays where it is and redraws the empty card.
    void theCommandsOnAOneRecordAndAnEmptyFile_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("number");
        // The only record is first and last at once, so both single steps answer with a message.
        QTest::newRow("one, 上一记录") << QStringList{"张三"} << "上一记录"
                                       << "已到首记录了。"
                                       << "1";
        QTest::newRow("one, 下一记录") << QStringList{"张三"} << "下一记录"
                                       << "已到尾记录了。"
                                       << "1";
        QTest::newRow("one, 首记录") << QStringList{"张三"} << "首记录" << QString() << "1";
        QTest::newRow("one, 尾记录") << QStringList{"张三"} << "尾记录" << QString() << "1";
        QTest::newRow("empty, 上一记录") << QStringList() << "上一记录" << QString() << "0";
        QTest::newRow("empty, 下一记录") << QStringList() << "下一记录"
                                         << "已到尾记录了。"
                                         << "0";
    }
    void theCommandsOnAOneRecordAndAnEmptyFile() {
        QFETCH(QStringList, names);
        QFETCH(QString, item);
        QFETCH(QString, message);
        QFETCH(QString, number);
        support::writeContactFile(support::contactsNamed(names));
        StartedCard started;
        // No moveTo here: the card stands where the start put it, on record 1, or on none in an
        // empty file.
        started.markNotRedrawn();

        SeenBox seen;
        support::ModalScript script;
        script.then(choose(item));
        if (!message.isEmpty()) {
            script.then(answerBox(&seen, QStringLiteral("确定")));
        }
        started.press(Qt::RightButton, emptyCardArea);

        QVERIFY(script.done());
        QCOMPARE(script.unexpected(), QStringList());
        QCOMPARE(seen.text, message);
        QCOMPARE(started.number(), number);
        QCOMPARE(started.count(), QString::number(names.size()));
        QCOMPARE(contacts::recordEngine().recordNumber(), number.toLongLong());
        const QString shown = names.isEmpty() ? QString() : names.front();
        // For "上一记录" on the empty file this expects an empty name: the marker has to go although
        // there is no record to show.
        QCOMPARE(started.name(), message.isEmpty() ? shown : notRedrawn);
    }

    // left holds the names that must remain, in file order. The card goes to the first of them,
    // not to a neighbour: after deleting the third of five it shows 张三, not 赵六.
    void deletingAsksAndThenShowsTheFirstOfTheRest_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("at");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("third of five")
            << fiveNames << 3 << QStringList{"张三", "李四", "赵六", "钱七"};
        QTest::newRow("last of five")
            << fiveNames << 5 << QStringList{"张三", "李四", "王五", "赵六"};
        QTest::newRow("first of five")
            << fiveNames << 1 << QStringList{"李四", "王五", "赵六", "钱七"};
        // Leaves an empty file, so the card must show blank fields, count 0 and number 0.
        QTest::newRow("the only one") << QStringList{"张三"} << 1 << QStringList();
    }
    void deletingAsksAndThenShowsTheFirstOfTheRest() {
        QFETCH(QStringList, names);
        QFETCH(int, at);
        QFETCH(QStringList, left);
        support::writeContactFile(support::contactsNamed(names));
        SeenBox seen;
        {
            // In a block of its own, so that the card is gone before the file is read back below.
            StartedCard started;
            started.moveTo(at);

            support::ModalScript script;
            script.then(choose(QStringLiteral("删除记录")))
                .then(answerBox(&seen, QStringLiteral("是(&Y)")));
            started.press(Qt::RightButton, emptyCardArea);

            QVERIFY(script.done());
            QCOMPARE(script.unexpected(), QStringList());
            QCOMPARE(started.name(), left.isEmpty() ? QString() : left.front());
            // Comparing the two conditions checks both ways: every label filled while a record
            // remains, every one blank when none does.
            for (const char* label :
                 {"标签30", "标签50", "标签70", "标签110", "标签130", "标签150"}) {
                QCOMPARE(started.text(label).isEmpty(), left.isEmpty());
            }
            QCOMPARE(started.count(), QString::number(left.size()));
            QCOMPARE(started.number(), left.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"));
        }
        QCOMPARE(seen.text, QStringLiteral("你决定删除这条记录吗？"));
        QCOMPARE(seen.title, QStringLiteral("询问"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(seen.buttons, QStringList({"是(&Y)", "否(&N)"}));
        // "否(&N)" is both default and focused, which is why Enter pressed at once declines in the
        // next test.
        QCOMPARE(seen.defaultButton, QStringLiteral("否(&N)"));
        QCOMPARE(seen.focused, QStringLiteral("否(&N)"));
        // Names first, since a difference there is easier to read; the next comparison covers all
        // fields. It needs contactsNamed to give a name the same fields wherever it stands in the
        // list, as positions shift after a deletion.
        QCOMPARE(namesIn(support::readContactFile()), left);
        QCOMPARE(support::readContactFile(), support::contactsNamed(left));
    }

    // A row gives either a caption or a key. Key_unknown makes answerBox press the caption; with a
    // real key the caption goes unused.
    void decliningTheDeletionKeepsFileCursorAndCard_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("否") << "否(&N)" << int(Qt::Key_unknown);
        QTest::newRow("Enter at once") << QString() << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << QString() << int(Qt::Key_Enter);
        QTest::newRow("Escape") << QString() << int(Qt::Key_Escape);
    }
    void decliningTheDeletionKeepsFileCursorAndCard() {
        QFETCH(QString, button);
        QFETCH(int, key);
        support::writeContactFile(support::contactsNamed(fiveNames));
        SeenBox seen;
        {
            StartedCard started;
            started.moveTo(3);
            started.markNotRedrawn();

            support::ModalScript script;
            script.then(choose(QStringLiteral("删除记录")))
                .then(answerBox(&seen, button, Qt::Key(key)));
            started.press(Qt::RightButton, emptyCardArea);

            QVERIFY(script.done());
            QCOMPARE(script.unexpected(), QStringList());
            // Cursor, count, name and number are checked while the card is still up, the file's
            // contents only after it is gone.
            QCOMPARE(contacts::recordEngine().recordNumber(), 3);
            QCOMPARE(contacts::recordEngine().recordCount(), 5);
            QCOMPARE(started.name(), notRedrawn);
            QCOMPARE(started.number(), QStringLiteral("3"));
        }
        QCOMPARE(seen.text, QStringLiteral("你决定删除这条记录吗？"));
        QCOMPARE(support::readContactFile(), support::contactsNamed(fiveNames));
    }

    // The menu as the pop-up shows it, the same whether the file is empty or not; closing it
    // without a choice does nothing.
    void theMenuHasItsFifteenEntries_data() {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("five records") << fiveNames;
        QTest::newRow("empty file") << QStringList();
    }
    void theMenuHasItsFifteenEntries() {
        QFETCH(QStringList, names);
        support::writeContactFile(support::contactsNamed(names));
        StartedCard started;
        started.markNotRedrawn();
        // The offscreen platform moves no pointer for synthesized presses: put it there.
        const QPoint pressedAt = started.card.widget()->mapToGlobal(QPoint(300, 60));
        QCursor::setPos(pressedAt);

        // The step only collects; the comparisons wait until the menu has closed. QCOMPARE returns
        // from the function it stands in, so inside the lambda a failure would leave just the
        // lambda, with the menu still open.
        QStringList texts;
        QList<int> separators;
        QStringList faults;
        QPoint shownAt;
        support::ModalScript script;
        script.then([&](QWidget* widget) {
            auto* menu = qobject_cast<QMenu*>(widget);
            if (menu == nullptr) {
                faults << QStringLiteral("not a menu");
                widget->close();
                return;
            }
            shownAt = menu->pos();
            const auto actions = menu->actions();
            for (int i = 0; i < actions.size(); ++i) {
                QAction* action = actions[i];
                texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
                if (action->isSeparator()) {
                    // Positions count from 1: the separator at index 3 is entry 4.
                    separators << i + 1;
                }
                // An ampersand in a Qt action's text marks a keyboard mnemonic, which the entries
                // must not have either.
                if (!action->shortcut().isEmpty() || action->text().contains('&')) {
                    faults << action->text() + QStringLiteral(" has a shortcut");
                }
                if (!action->isEnabled() || !action->isVisible()) {
                    faults << action->text() + QStringLiteral(" is not enabled");
                }
                if (action->isCheckable() || action->isChecked()) {
                    faults << action->text() + QStringLiteral(" is checkable");
                }
            }
            // Escape leaves the menu without triggering an action, so the marker checked below
            // must survive.
            QTest::keyClick(menu, Qt::Key_Escape);
            if (menu->isVisible()) {
                menu->close();
            }
        });
        started.press(Qt::RightButton, QPoint(300, 60));

        QVERIFY(script.done());
        QCOMPARE(script.unexpected(), QStringList());
        QCOMPARE(faults, QStringList());
        QCOMPARE(texts, QStringList({"增加记录", "修改记录", "删除记录", "-", "首记录", "上一记录",
                                     "下一记录", "尾记录", "-", "查找记录", "-", "帮助", "关于",
                                     "-", "退出"}));
        QCOMPARE(separators, QList<int>({4, 9, 11, 14}));
        QCOMPARE(shownAt, pressedAt);
        QCOMPARE(started.name(), notRedrawn);
        // The entries must appear in the pop-up alone, so a menu bar in the window has to stay
        // hidden.
        for (QMenuBar* bar : started.card.widget()->findChildren<QMenuBar*>()) {
            QVERIFY(!bar->isVisible());
        }
    }

    // The program's own run: start, then "退出" from the menu. Once the message loop has
    // returned, the file is already free for another engine; the program ends with 0.
    void exitClosesTheFileAndEndsWithZero() {
        support::writeContactFile(support::contactsNamed(fiveNames));
        // endProgram ends the process, so the run takes place in a child; its reports come back as
        // result.output.
        const auto result = support::runInChild([] {
            toolkit::Window card(app::mainWindowName);
            app::bindMainWindow(card);
            support::ModalScript script;
            script.then(choose(QStringLiteral("退出")));
            // Queued before the loop starts: runMessageLoop does not return until the program is
            // told to leave, so the press has to come from event handling. The zero timer fires
            // once events are processed.
            QTimer::singleShot(0, [&card] {
                QTest::mouseClick(card.widget()->windowHandle(), Qt::RightButton, {},
                                  emptyCardArea);
            });
            toolkit::showStartWindow(card);
            toolkit::runMessageLoop();
            support::reportToParent(card.exists() ? "window still there" : "window destroyed");
            // A second engine opens the file while the process is still alive, so a free file is
            // owed to the exit command and not to the end of the process.
            contacts::RecordEngine other;
            support::reportToParent(
                other.openFile(contacts::contactFilePath(toolkit::programDirectory()))
                    ? "file free"
                    : "file held: " + other.lastErrorText());
            other.closeFile();
            toolkit::endProgram(0);
        });
        QVERIFY(result.exited);
        QCOMPARE(result.exitCode, 0);
        // One line per reportToParent call, in call order; a file still held would put the
        // engine's error text here.
        QCOMPARE(result.output, std::string("window destroyed\nfile free\n"));
        QCOMPARE(support::readContactFile(), support::contactsNamed(fiveNames));
    }
};

// The class is defined in this .cpp, so moc's output for its Q_OBJECT has to be included below it.
QTEST_MAIN(NavigationTest)
#include "navigation_test.moc"
