// The search window driven as a user drives it: the card's menu opens it, names are typed into
// its box, "开始查找" or Enter searches, the message boxes are answered.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "contacts/record_engine.h"
#include "dialogs/search_window.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "tests/support/typing.h"
#include "toolkit/toolkit.h"

using support::Contact;

namespace {

// Both texts are compared whole with what the message box shows, so a change of wording in the
// program needs the same change here.
const QString askForName = QStringLiteral("请输入要查找的姓名。");
const QString notFound = QStringLiteral("没有找到这个人已经有记录了。");

// One press of "开始查找" (or Enter) with what the user typed, and what should follow.
struct Search {
    QString typed;
    QString message;  // the message box that should show; empty for none
    // Counts from 1; 0 stands for an empty file, where the card has no record to show.
    int shownAfter;   // the record number on the card, and under the cursor, afterwards
    bool byEnter = false;
};
using Searches = QList<Search>;

// What the card and the cursor were after one search.
struct Seen {
    QString message;
    QString cardNumber;
    // No record has this number, so an entry that was never filled in fails the comparison.
    qint64 cursor = -1;
    QStringList cardFields;
    QStringList cursorFields;
    QString box;
    bool windowOpen = false;
};

// Reads the seven fields, numbered from 1, from the record under the cursor of the program's own
// engine. Comparing them with the card's fields shows whether the two have drifted apart.
QStringList cursorFields() {
    QStringList fields;
    for (int field = 1; field <= 7; ++field) {
        fields << QString::fromStdString(contacts::recordEngine().readField(field).text);
    }
    return fields;
}

// Finds the box by its object name, since its type alone would not tell it from other line edits.
// The answer is null when the window has no such child.
QLineEdit* nameBox(QWidget* window) {
    return window->findChild<QLineEdit*>(QStringLiteral("编辑框1"));
}

// Types text into the box key by key; a tab, which the keyboard would use to move the focus, goes
// in by pasting.
void typeInto(QLineEdit* box, const QString& text) {
    // Adds to what the box already holds; a caller who wants only the new text clears it first. It
    // goes by UTF-16 units, which is enough for the names used here.
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\t')) {
            QApplication::clipboard()->setText(QStringLiteral("\t"));
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        } else {
            support::typeText(box, QString(ch));
        }
    }
}

// Opens the search window from the card's menu, runs the searches in turn, noting after each
// what the card and the cursor show, then leaves by "取消".
QList<Seen> searchAsUser(support::StartedCard& started, const Searches& searches) {
    // The handlers below hold seen, started and searches by reference, so they are good only while
    // this function runs.
    QList<Seen> seen;
    support::chooseFromCardMenu(
        started.card.widget(), QStringLiteral("查找记录"), [&](support::ModalScript& script) {
            script.then([&](QWidget* window) {
                for (const Search& search : searches) {
                    Seen now;
                    // The answer to the message box is queued before the search is started,
                    // because the box opens during the press and waits there to be answered. It
                    // writes into this round's now, so it has to run before the round ends.
                    if (!search.message.isEmpty()) {
                        script.then([&now](QWidget* box) {
                            now.message = support::messageText(box);
                            support::pressMessageButton(box, QStringLiteral("确定"));
                        });
                    }
                    QLineEdit* box = nameBox(window);
                    // The window keeps its text from one search to the next, so without this the
                    // second name would be added to the first.
                    box->clear();
                    typeInto(box, search.typed);
                    if (search.byEnter) {
                        QTest::keyClick(box, Qt::Key_Return);
                    } else {
                        support::clickControl(window, "按钮1");
                    }
                    // Read once the press has returned and any message box is answered, while the
                    // search window is still open. This way a card that is updated only when the
                    // window closes would be noticed.
                    now.cardNumber = started.text("标签3");
                    now.cursor = contacts::recordEngine().recordNumber();
                    now.cardFields = started.values();
                    now.cursorFields = cursorFields();
                    now.box = box->text();
                    now.windowOpen = toolkit::findWindow(dialogs::searchWindowName) != nullptr;
                    seen << now;
                }
                support::clickControl(window, "按钮2");
            });
        });
    return seen;
}

// The names in the contact file, once the program has let go of it.
QStringList namesInFile() {
    // Closing the file also ends the cursor that the other checks read, so the tests call this
    // last.
    contacts::recordEngine().closeFile();
    QStringList names;
    for (const Contact& record : support::readContactFile()) {
        names << QString::fromStdString(record[0]);
    }
    return names;
}

}  // namespace

// The macro has to stand at global scope, outside the unnamed namespace. Once Search is known as a
// metatype, a QList of it can serve as a column of test data.
Q_DECLARE_METATYPE(Search)

class SearchWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    // Runs before each data row, so no row sees the file of the one before. It also clears up when
    // cleanup stopped early: a failed QVERIFY there returns before its own removal.
    void init() { support::removeContactFile(); }
    void cleanup() {
        // The file is closed before it is removed, and also when a test stopped halfway and never
        // reached namesInFile.
        contacts::recordEngine().closeFile();
        QVERIFY(toolkit::findWindow(dialogs::searchWindowName) == nullptr);
        QVERIFY(support::noWindowLeft());
        support::removeContactFile();
    }

    // Each row gives the names in the file, the record the card starts on and the searches made in
    // one opening of the window. Where a search should move nothing, the row starts on a record
    // that a wrong match would leave.
    void searchPutsTheFirstExactMatchOnTheCard_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("startAt");
        QTest::addColumn<Searches>("searches");
        const QStringList three = {"张三", "李四", "王五"};
        QTest::newRow("spaces around") << three << 1 << Searches{{"  李四  ", "", 2}};
        QTest::newRow("full-width spaces around")
            << three << 1 << Searches{{"\u3000王五\u3000", "", 3}};
        QTest::newRow("tab and space around") << three << 3 << Searches{{"\t张三 \t", "", 1}};
        QTest::newRow("Enter in the box") << three << 1 << Searches{{" 王五", "", 3, true}};
        // Only the ends are trimmed: \" 张 三 \" becomes \"张 三\" and finds record 2, while \"张三\"
        // finds record 1.
        QTest::newRow("inner space kept")
            << QStringList{"张三", "张 三"} << 1 << Searches{{" 张 三 ", "", 2}, {"张三", "", 1}};
        QTest::newRow("prefix is no match")
            << QStringList{"张三丰", "李四"} << 2 << Searches{{"张三", notFound, 2}};
        QTest::newRow("longer is no match")
            << QStringList{"李四", "张三"} << 2 << Searches{{"张三丰", notFound, 2}};
        QTest::newRow("Latin case is no match")
            << QStringList{"Alice", "Bob"} << 2
            << Searches{{"alice", notFound, 2}, {"BOB", notFound, 2}, {"Alice", "", 1}};
        // The typed name loses its outer spaces but the stored one keeps them, so both inputs look
        // for \"张三\" and neither equals the stored \" 张三\".
        QTest::newRow("stored leading space never found")
            << QStringList{" 张三", "李四"} << 2
            << Searches{{" 张三", notFound, 2}, {"张三", notFound, 2}};
        QTest::newRow("stored trailing space never found")
            << QStringList{"李四", "张三 "} << 1
            << Searches{{"张三 ", notFound, 1}, {"张三", notFound, 1}};
        // The search starts from the top of the file, not from the cursor: from record 4 it goes
        // to 2, the same name again stays on 2, and after a visit to 3 it goes back to 2. It is no
        // \"find next\".
        QTest::newRow("first of two with one name, again and again")
            << QStringList{"李四", "张三", "王五", "张三"} << 4
            << Searches{{"张三", "", 2}, {"张三", "", 2, true}, {"王五", "", 3}, {"张三", "", 2}};
        QTest::newRow("empty file") << QStringList{} << 0 << Searches{{"张三", notFound, 0}};
        QTest::newRow("miss after a hit keeps the hit")
            << three << 1 << Searches{{"王五", "", 3}, {"赵六", notFound, 3}};
        QTest::newRow("miss by Enter") << three << 2 << Searches{{"赵六", notFound, 2, true}};
        // Record 1 has an empty name on purpose. If blank input were searched for, it would match
        // there and move the card from 3 to 1.
        QTest::newRow("blank input moves nothing")
            << QStringList{"", "张三", "李四"} << 3
            << Searches{
                   {"", askForName, 3}, {"   ", askForName, 3}, {"\u3000\t ", askForName, 3, true}};
    }
    void searchPutsTheFirstExactMatchOnTheCard() {
        QFETCH(QStringList, names);
        QFETCH(int, startAt);
        QFETCH(Searches, searches);
        support::writeContactFile(support::contactsNamed(names));
        support::StartedCard started;
        started.moveTo(startAt);

        const QList<Seen> seen = searchAsUser(started, searches);

        // Checked first because the loop runs over seen: if the window had never opened, the loop
        // would have nothing to compare and the test would pass.
        QCOMPARE(seen.size(), searches.size());
        for (qsizetype i = 0; i < seen.size(); ++i) {
            const Search& search = searches[i];
            const Seen& now = seen[i];
            qInfo() << "search" << i + 1 << search.typed;
            QCOMPARE(now.message, search.message);
            QCOMPARE(now.cardNumber, QString::number(search.shownAfter));
            QCOMPARE(now.cursor, qint64(search.shownAfter));
            // The commands act on what the card shows.
            QCOMPARE(now.cursorFields, now.cardFields);
            // The trimming is for the comparison only; the box still shows the spaces as they were
            // typed.
            QCOMPARE(now.box, search.typed);
            QVERIFY(now.windowOpen);
        }
        // Searching must leave the file with the same names in the same order.
        QCOMPARE(namesInFile(), names);
    }

    // Deleting after the miss shows which record the commands act on. In the first row the card
    // stays on 3, so 王五 goes. In the second the hit moves it to 2 and the miss on \"赵\" leaves it
    // there, so 李四 goes.
    void commandsAfterAMissActOnTheRecordOnTheCard_data() {
        QTest::addColumn<int>("startAt");
        QTest::addColumn<Searches>("searches");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("card on the last record")
            << 3 << Searches{{"赵六", notFound, 3}} << QStringList{"张三", "李四"};
        QTest::newRow("card on a found record")
            << 1 << Searches{{"李四", "", 2}, {"赵", notFound, 2}} << QStringList{"张三", "王五"};
    }
    void commandsAfterAMissActOnTheRecordOnTheCard() {
        QFETCH(int, startAt);
        QFETCH(Searches, searches);
        QFETCH(QStringList, left);
        support::writeContactFile(support::contactsNamed({"张三", "李四", "王五"}));
        support::StartedCard started;
        started.moveTo(startAt);
        searchAsUser(started, searches);
        // Taken before the commands run, as the deletion changes what the card shows.
        const QStringList card = started.values();

        QStringList editorBoxes;
        support::chooseFromCardMenu(
            started.card.widget(), QStringLiteral("修改记录"),
            [&editorBoxes](support::ModalScript& script) {
                // The editor is opened only to read what it was filled with, then left by its
                // second button. Its seven boxes should hold the fields of the record on the card.
                script.then([&editorBoxes](QWidget* editor) {
                    for (int box = 1; box <= 7; ++box) {
                        editorBoxes
                            << editor->findChild<QLineEdit*>(QStringLiteral("编辑框%1").arg(box))
                                   ->text();
                    }
                    support::clickControl(editor, "按钮2");
                });
            });
        QCOMPARE(editorBoxes, card);

        QString question;
        support::chooseFromCardMenu(started.card.widget(), QStringLiteral("删除记录"),
                                    [&question](support::ModalScript& script) {
                                        script.then([&question](QWidget* box) {
                                            // Stays empty if no question came, and the comparison
                                            // below then fails.
                                            question = support::messageText(box);
                                            support::pressMessageButton(box,
                                                                        QStringLiteral("是(&Y)"));
                                        });
                                    });

        QCOMPARE(question, QStringLiteral("你决定删除这条记录吗？"));
        QCOMPARE(namesInFile(), left);
    }

    // Whatever way the window is left, it goes, and the file, the cursor and the card stay.
    void closingLeavesEverythingAsItWas_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("取消") << "取消";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("close box") << "close box";
    }
    void closingLeavesEverythingAsItWas() {
        QFETCH(QString, way);
        const QStringList names = {"张三", "李四", "王五"};
        support::writeContactFile(support::contactsNamed(names));
        support::StartedCard started;
        started.moveTo(2);
        const QStringList cardBefore = started.values();

        // The first round leaves 王五 in the box without searching, and the second, in the same
        // program, checks that the box opens empty. 王五 is record 3 and the card is on 2, so a
        // search set off by leaving would show.
        for (const bool blankSearchFirst : {false, true}) {
            // Starts as false, so a window that never opened fails the check below.
            bool boxEmptyAtOpen = false;
            support::chooseFromCardMenu(
                started.card.widget(), QStringLiteral("查找记录"),
                [&](support::ModalScript& script) {
                    script.then([&](QWidget* window) {
                        // Each opening builds the window afresh, whatever the last one left in the
                        // box.
                        boxEmptyAtOpen = nameBox(window)->text().isEmpty();
                        // The message box must not close the window or move the card: the window
                        // is still there to type into and to leave afterwards.
                        if (blankSearchFirst) {
                            typeInto(nameBox(window), QStringLiteral(" \u3000"));
                            support::clickControl(window, "按钮1");
                        }
                        typeInto(nameBox(window), QStringLiteral("王五"));
                        if (way == "取消") {
                            support::clickControl(window, "按钮2");
                        } else if (way == "Escape") {
                            QTest::keyClick(nameBox(window), Qt::Key_Escape);
                        } else {
                            // The last branch takes any way not named above, so a new data row
                            // needs a branch of its own.
                            window->close();
                        }
                    });
                    if (blankSearchFirst) {
                        // Queued after the window's handler because the message box appears
                        // second, while that handler is still inside its click.
                        script.then(support::acknowledge(askForName));
                    }
                });

            QVERIFY(boxEmptyAtOpen);
            QVERIFY(toolkit::findWindow(dialogs::searchWindowName) == nullptr);
            QCOMPARE(started.values(), cardBefore);
            QCOMPARE(started.text("标签3"), QStringLiteral("2"));
            QCOMPARE(contacts::recordEngine().recordNumber(), 2);
        }
        QCOMPARE(namesInFile(), names);
    }
};

// Makes a main that runs the slots above. The class is declared in a .cpp file, so the moc output
// has to be included here as well for its Q_OBJECT parts to be defined.
QTEST_MAIN(SearchWindowTest)
#include "search_window_test.moc"
