// The card's find line: typing opens it, its keys step through the matches, input methods write
// into it, and once closed the card's keys and presses act as before.
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "app/main_window.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/typing.h"
#include "toolkit/find_line.h"
#include "toolkit/toolkit.h"

namespace {

// The order matters to the expected values: a card starts on 王五, and paging runs 王五, 张伟, 李明, 张伟明,
// 曾小贤. 李明 is given 张 in the address, so a search for 张 lists that card third, after both names,
// though it lies between them in paging order.
std::vector<support::Contact> people() {
    support::Contact zhang = support::contactNamed("张伟");
    zhang[5] = "138-0013-8000";
    support::Contact li = support::contactNamed("李明");
    li[3] = "张江路 8 号";
    return {support::contactNamed("王五"), zhang, li, support::contactNamed("张伟明"),
            support::contactNamed("曾小贤")};
}

// One step of a person at the card: text typed (each character a key with its text), or a key.
struct Act {
    QString text;
    // 0 marks a typing step; with a key other than 0, send presses that key and ignores the text.
    int key = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
Act typed(const QString& text) {
    return {text};
}
Act pressed(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return {{}, key, modifiers};
}

// A failed QVERIFY in here marks the test failed but by default returns only from this helper, so
// the caller's next lines still run.
void send(const Act& act) {
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target != nullptr);
    if (act.key != 0) {
        QTest::keyClick(target, Qt::Key(act.key), act.modifiers);
        return;
    }
    for (const QChar c : act.text) {
        // ASCII letters and digits need a real key code, which Qt takes from the upper-case
        // character: z gives Key_Z, 8 gives Key_8. A character such as 张 has no key, so only the
        // event's text carries it.
        QKeyEvent press(QEvent::KeyPress,
                        c.isLetterOrNumber() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode())
                                                                  : Qt::Key_unknown,
                        Qt::NoModifier, QString(c));
        // The focus is asked for anew at each event, because the first character can open the line
        // and move the focus there; a kept pointer would send the rest of the text to the card.
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(QApplication::focusWidget(), &release);
    }
}

}  // namespace

// Lets a QVariant carry the steps, which addColumn and QFETCH need. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(QList<Act>)

class FindLineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<support::StartedCard> started;

    QWidget* card() { return started->card.widget(); }
    QString text(const char* label) { return started->text(label); }
    bool lineOpen() { return toolkit::findLineOpen(started->card); }

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    // Runs before every test function and every data row, so no row sees the position or search
    // text an earlier one left. The contacts are written first, for the card to start on them.
    void init() {
        support::writeContactFile(people());
        started = std::make_unique<support::StartedCard>();
        QVERIFY(QTest::qWaitForWindowExposed(card()));
    }
    void cleanup() {
        started.reset();
        QVERIFY(support::finishCardTest());
    }

    void keysOfTheLine_data() {
        QTest::addColumn<QList<Act>>("acts");
        QTest::addColumn<QString>("name");   // on the card afterwards
        QTest::addColumn<QString>("count");  // beside the text
        QTest::addColumn<bool>("open");
        // Three cards match: 张伟, 张伟明 and, through the address, 李明.
        QTest::newRow("a letter opens it, the best match at once")
            << QList<Act>{typed("张")} << "张伟"
            << "第 1 个，共 3 个" << true;
        QTest::newRow("Down, Enter and F3 go on")
            << QList<Act>{typed("张"), pressed(Qt::Key_Down)} << "张伟明"
            << "第 2 个，共 3 个" << true;
        // Return goes to match 2, F3 to match 3, and Down wraps round to match 1.
        QTest::newRow("after the last, the first")
            << QList<Act>{typed("张"), pressed(Qt::Key_Return), pressed(Qt::Key_F3),
                          pressed(Qt::Key_Down)}
            << "张伟"
            << "第 1 个，共 3 个" << true;
        QTest::newRow("Up and Shift+F3 go back, before the first the last")
            << QList<Act>{typed("张"), pressed(Qt::Key_Up)} << "李明"
            << "第 3 个，共 3 个" << true;
        QTest::newRow("Shift+F3") << QList<Act>{typed("张"), pressed(Qt::Key_F3, Qt::ShiftModifier)}
                                  << "李明"
                                  << "第 3 个，共 3 个" << true;
        QTest::newRow("each key narrows") << QList<Act>{typed("张伟明")} << "张伟明"
                                          << "第 1 个，共 1 个" << true;
        // With 张伟 left, two cards match and the best is shown again, rather than the card staying
        // on 张伟明.
        QTest::newRow("Backspace widens again")
            << QList<Act>{typed("张伟明"), pressed(Qt::Key_Backspace)} << "张伟"
            << "第 1 个，共 2 个" << true;
        // In the open line Space is part of the text, while on the bare card it turns the page, as
        // a later row checks.
        QTest::newRow("pinyin with a space")
            << QList<Act>{typed("zhang"), pressed(Qt::Key_Space), typed("w")} << "张伟"
            << "第 1 个，共 2 个" << true;
        QTest::newRow("digits of a number") << QList<Act>{typed("8000")} << "张伟"
                                            << "第 1 个，共 1 个" << true;
        QTest::newRow("no match: the card stays") << QList<Act>{typed("没有")} << "王五"
                                                  << "没有匹配" << true;
        QTest::newRow("Escape keeps the match")
            << QList<Act>{typed("曾"), pressed(Qt::Key_Escape)} << "曾小贤"
            << "第 1 个，共 1 个" << false;
        // Left goes back in paging order, from 张伟明 to 李明. The count keeps its last text after
        // closing, so it is compared in closed rows too.
        QTest::newRow("closed, the card's keys are its own")
            << QList<Act>{typed("张伟明"), pressed(Qt::Key_Escape), pressed(Qt::Key_Left)} << "李明"
            << "第 1 个，共 1 个" << false;
        QTest::newRow("Space on the card pages, opening nothing")
            << QList<Act>{pressed(Qt::Key_Space)} << "张伟"
            << "" << false;
        QTest::newRow("Delete at the end of the text deletes nothing")
            << QList<Act>{typed("李"), pressed(Qt::Key_Delete)} << "李明"
            << "第 1 个，共 1 个" << true;
    }
    void keysOfTheLine() {
        QFETCH(QList<Act>, acts);
        QFETCH(QString, name);
        QFETCH(QString, count);
        QFETCH(bool, open);
        for (const Act& act : acts) {
            send(act);
        }
        QCOMPARE(text("标签10"), name);
        QCOMPARE(text("查找结果"), count);
        QCOMPARE(lineOpen(), open);
        // The toolkit's answer and the widget on screen must agree.
        QCOMPARE(card()->findChild<QWidget*>("查找栏")->isVisible(), open);
        QCOMPARE(text("标签2"), QString("5"));  // nothing was deleted
    }

    // An input method's pre-edit opens the line; its commit is the text found.
    void inputMethodTextIsFound() {
        QWidget* home = QApplication::focusWidget();
        QVERIFY(home != nullptr);
        QCOMPARE(home->objectName(), QString("透明标签6"));
        // sendEvent delivers the event whatever this attribute says, but a real input method is
        // only offered to a widget that has it, so it is checked apart.
        QVERIFY(home->testAttribute(Qt::WA_InputMethodEnabled));
        QInputMethodEvent preedit("zeng", {});
        QApplication::sendEvent(home, &preedit);
        QVERIFY(lineOpen());
        // Pre-edit text is not searched yet, so there is no count.
        QCOMPARE(text("查找结果"), QString());
        QInputMethodEvent commit;
        commit.setCommitString("曾");
        // Goes to the widget now in focus, since the pre-edit has opened the line.
        QApplication::sendEvent(QApplication::focusWidget(), &commit);
        QCOMPARE(card()->findChild<QLineEdit*>("查找框")->text(), QString("曾"));
        QCOMPARE(text("标签10"), QString("曾小贤"));
        QCOMPARE(text("查找结果"), QString("第 1 个，共 1 个"));
        QCOMPARE(card()->findChild<QLineEdit*>("查找框")->accessibleName(),
                 QString("曾小贤，第 1 个，共 1 个"));
    }

    // The longest count the line can say fits its label whole, past a thousand matches too.
    void theLongestCountFitsItsLabel() {
        const auto* label = card()->findChild<QLabel*>("查找结果");
        QVERIFY(label != nullptr);
        const QFontMetrics metrics(label->font());
        QVERIFY(metrics.horizontalAdvance(QString("第 1000 个，共 1000 多个")) <= label->width());
        QVERIFY(label->geometry().right() < card()->findChild<QWidget*>("查找栏")->width());
    }

    // A click on the card closes the line, then pages on as it always does.
    void aClickClosesTheLineAndPagesOn() {
        send(typed("李"));
        QVERIFY(lineOpen());
        support::clickControl(card(), "透明标签6", Qt::LeftButton);
        QVERIFY(!lineOpen());
        // Paging starts from the match: the card after 李明 is 张伟明.
        QCOMPARE(text("标签10"), QString("张伟明"));
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("透明标签6"));
    }
};

// The moc include after this is needed because the Q_OBJECT class is declared in a source file,
// not a header.
QTEST_MAIN(FindLineTest)
#include "find_line_test.moc"
