// The record editor on the offscreen platform, driven from the card's context menu: adding with
// the exact duplicate test, modifying, the engine's refusals, both modes' looks, the ways to
// close it; after every save the card shows the record under the cursor.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <utility>
#include <vector>

#include "contacts/record_engine.h"
#include "dialogs/record_editor.h"
#include "tests/editor/editor_test_support.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

using editortest::StartedCard;
using support::Contact;
using support::contactNamed;

namespace {

using Records = std::vector<Contact>;

// One press of the save button: what is typed first (box number, new content), then what the
// user sees. A message of `engineRefusal` stands for the engine's own lastErrorText.
struct Save {
    // Box numbers count from 1, as editortest::box does. An empty list presses the button on
    // whatever the previous save, or the opening, left in the boxes.
    std::vector<std::pair<int, QString>> edits;
    QString message;
    // In field order, so index 0 is box 1. A successful add is expected to empty all seven, while
    // a refusal or a modification leaves the typed text standing.
    QStringList boxesAfter;
    // The engine's record number after the save, counted from 1; it is 0 while the file holds no
    // record.
    int cursorAfter = 0;
};
using Saves = std::vector<Save>;

// A marker and not a text the user sees. The test body compares with it first, then checks the box
// against the text captured from the engine, so the refusals need no wording here.
const QString engineRefusal = QStringLiteral("<lastErrorText>");
const QStringList emptyBoxes(7, QString());
// 61 characters, which make 183 bytes in UTF-8. The rows that type it into box 4 or box 7 expect
// the engine to refuse the record.
const QString sixtyOne = QStringLiteral("名").repeated(61);

// Lists all seven boxes, empty fields included, so that retype also clears a box whose new content
// is empty. Box n takes contact[n - 1].
std::vector<std::pair<int, QString>> typeAll(const Contact& contact) {
    std::vector<std::pair<int, QString>> edits;
    for (int number = 1; number <= 7; ++number) {
        edits.emplace_back(number, QString::fromStdString(contact[number - 1]));
    }
    return edits;
}

// Changes only the first field. A row can so combine an existing name with six foreign fields,
// which shows that the name alone decides what counts as a duplicate.
Contact named(const std::string& name, const Contact& rest) {
    Contact contact = rest;
    contact[0] = name;
    return contact;
}

// Index 6 is the field shown in box 7.
Contact withEmail(Contact contact, const std::string& email) {
    contact[6] = email;
    return contact;
}

// The record that a save of seven empty boxes adds.
const Contact blank{};
// The rows rely on this order: Li Si is record 2 and 王五 is record 3, so a duplicate of either must
// move the cursor to that number.
const Records three = {contactNamed("张三"), contactNamed("Li Si"), contactNamed("王五")};

// Takes the records by value, so the shared list stays unchanged. The new record goes to the end,
// where an add is expected to put it.
Records plus(Records records, const Contact& added) {
    records.push_back(added);
    return records;
}

}  // namespace

// QTest::addColumn and QFETCH carry these types through the meta-type system. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Records)
Q_DECLARE_METATYPE(Saves)

class EditorTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    // Qt Test runs this before every data row and not just once per function, so no row starts
    // with the contact file of the row before.
    void init() { support::removeContactFile(); }
    // Also runs after each row, even one whose checks failed; a false answer here fails that row.
    void cleanup() { QVERIFY(support::finishCardTest()); }

    // Each row gives the file, the record shown when the editor opens, the menu item, the presses
    // of the save button and the file expected at the end. The number in `shownAtOpening` mostly
    // differs from the expected cursor, so that a move shows.
    void savesShowWhatTheyDidAndTheCardFollowsTheCursor_data() {
        QTest::addColumn<Records>("file");
        QTest::addColumn<int>("shownAtOpening");
        QTest::addColumn<QString>("menuItem");
        QTest::addColumn<Saves>("saves");
        QTest::addColumn<Records>("fileAfter");

        const Contact zhao = contactNamed("赵六");
        const Contact other = contactNamed("另一人");
        const auto otherBoxes = editortest::texts(other);

        QTest::newRow("new name") << three << 2 << "增加记录"
                                  << Saves{{typeAll(zhao), "加入成功", emptyBoxes, 4}}
                                  << plus(three, zhao);
        // Nothing is written, yet the cursor leaves record 1 for record 3, which has the name. The
        // boxes keep the typed text.
        QTest::newRow("duplicate name: the card goes to the existing record")
            << three << 1 << "增加记录"
            << Saves{{typeAll(named("王五", other)), "这个人已经有记录了。",
                      editortest::texts(named("王五", other)), 3}}
            << three;
        // The same search with the cursor starting behind the match: from record 3 it must go back
        // to record 2.
        QTest::newRow("duplicate Latin name")
            << three << 3 << "增加记录"
            << Saves{{typeAll(named("Li Si", other)), "这个人已经有记录了。",
                      editortest::texts(named("Li Si", other)), 2}}
            << three;
        // The comparison is exact. A space before, behind or doubled inside the name, or another
        // letter case, makes a new name, so each of the five becomes record 4.
        for (const char* name : {"王五 ", " 王五", "li si", "LI SI", "Li  Si"}) {
            QTest::addRow("not a duplicate: \"%s\"", name)
                << three << 2 << "增加记录"
                << Saves{{typeAll(named(name, other)), "加入成功", emptyBoxes, 4}}
                << plus(three, named(name, other));
        }
        QTest::newRow("empty name, none in the file")
            << three << 2 << "增加记录" << Saves{{{}, "加入成功", emptyBoxes, 4}}
            << plus(three, blank);
        // The second record has an empty name, which makes the empty name a taken one.
        const Records withEmptyName = {contactNamed("张三"), named("", other),
                                       contactNamed("王五")};
        // Only box 2 is typed, so the name searched for is the empty one. It matches record 2, and
        // the cursor goes there from 3.
        QTest::newRow("empty name, one in the file")
            << withEmptyName << 3 << "增加记录"
            << Saves{{{{2, "职务"}}, "这个人已经有记录了。", {"", "职务", "", "", "", "", ""}, 2}}
            << withEmptyName;
        // The first add empties the boxes, so a second press without typing saves seven empty
        // fields. Three records become four and then five.
        QTest::newRow("second save after an add: a record of empty fields")
            << three << 1 << "增加记录"
            << Saves{{typeAll(zhao), "加入成功", emptyBoxes, 4}, {{}, "加入成功", emptyBoxes, 5}}
            << plus(plus(three, zhao), blank);
        // The first press stores the empty name as record 4. The second finds that record, so the
        // cursor stays on 4 and the file grows by one record only.
        QTest::newRow("second save after an add: the empty name is now taken")
            << three << 1 << "增加记录"
            << Saves{{{}, "加入成功", emptyBoxes, 4}, {{}, "这个人已经有记录了。", emptyBoxes, 4}}
            << plus(three, blank);
        // After the refusal only box 4 is retyped. The second save must therefore take 新人 from
        // what the refused one left in box 1, and it succeeds as record 4.
        QTest::newRow("add refused: 61 characters, the cursor back on the card's record")
            << three << 2 << "增加记录"
            << Saves{{{{1, "新人"}, {4, sixtyOne}},
                      engineRefusal,
                      {"新人", "", "", sixtyOne, "", "", ""},
                      2},
                     {{{4, "北京"}}, "加入成功", emptyBoxes, 4}}
            << plus(three, Contact{"新人", "", "", "北京", "", "", ""});

        // The duplicate test belongs to adding. A modification may give record 2 the name of
        // record 3, and the file then holds 王五 twice.
        QTest::newRow("modify to a name another record has")
            << three << 2 << "修改记录"
            << Saves{{{{1, "王五"}}, "修改成功", editortest::texts(named("王五", three[1])), 2}}
            << Records{three[0], named("王五", three[1]), three[2]};
        // Pressed twice, because a modification, unlike an add, leaves the boxes filled and can be
        // repeated on the same record.
        QTest::newRow("modify with nothing changed")
            << three << 3 << "修改记录"
            << Saves{{{}, "修改成功", editortest::texts(three[2]), 3},
                     {{}, "修改成功", editortest::texts(three[2]), 3}}
            << three;
        // The record is replaced in place: it stays number 1 and its neighbours keep their
        // positions.
        QTest::newRow("modify every field")
            << three << 1 << "修改记录" << Saves{{typeAll(other), "修改成功", otherBoxes, 1}}
            << Records{other, three[1], three[2]};
        QTest::newRow("modify refused: 61 characters")
            << three << 2 << "修改记录"
            << Saves{{{{7, sixtyOne}},
                      engineRefusal,
                      editortest::texts(withEmail(three[1], sixtyOne.toStdString())),
                      2}}
            << three;
        // With no record the cursor is 0, pageTo(0) turns no page, and there is nothing to modify.
        // The refusal comes from the engine and leaves the file empty.
        QTest::newRow("modify on an empty file: refused")
            << Records{} << 0 << "修改记录"
            << Saves{{{{1, "张三"}}, engineRefusal, {"张三", "", "", "", "", "", ""}, 0}}
            << Records{};
        QTest::newRow("add to an empty file")
            << Records{} << 0 << "增加记录" << Saves{{typeAll(zhao), "加入成功", emptyBoxes, 1}}
            << Records{zhao};
        // With no saves the body goes straight to 返回, and the file and the card must be as they
        // were at the opening.
        QTest::newRow("返回 at once, add") << three << 2 << "增加记录" << Saves{} << three;
        QTest::newRow("返回 at once, modify") << three << 3 << "修改记录" << Saves{} << three;
    }
    void savesShowWhatTheyDidAndTheCardFollowsTheCursor() {
        QFETCH(Records, file);
        QFETCH(int, shownAtOpening);
        QFETCH(QString, menuItem);
        QFETCH(Saves, saves);
        QFETCH(Records, fileAfter);
        // Written before the card starts, so that the card finds these records when it opens the
        // file.
        support::writeContactFile(file);
        {
            // The card lives only in this block and is gone before the file is read back below.
            StartedCard started;
            started.pageTo(shownAtOpening);
            const QString nameAtOpening = started.text("标签10");
            // A failed check inside the lambda returns from the lambda alone. withEditor then
            // closes the dialog, and the checks after it still run.
            editortest::withEditor(
                started, menuItem, [&](QWidget* editor, support::ModalScript& script) {
                    const QString title = editor->windowTitle();
                    for (const Save& save : saves) {
                        // Boxes not named in the edits are left alone, which lets a second save
                        // build on the contents after the first.
                        for (const auto& [number, text] : save.edits) {
                            editortest::retype(editortest::box(editor, number), text);
                        }
                        QString engineText;
                        const QString shown =
                            editortest::saveAndAnswer(script, editor, &engineText);
                        if (save.message == engineRefusal) {
                            // Without this check two empty strings would compare equal, for
                            // instance when no message box appeared at all.
                            QVERIFY(!engineText.isEmpty());
                            QCOMPARE(shown, engineText);
                        } else {
                            QCOMPARE(shown, save.message);
                        }
                        QCOMPARE(editortest::boxTexts(editor), save.boxesAfter);
                        QCOMPARE(contacts::recordEngine().recordNumber(), save.cursorAfter);
                        // Checked while the editor is still open: the card has to follow at the
                        // save and not only when the dialog closes.
                        editortest::verifyCardShowsCursor(started);
                        QCOMPARE(editor->windowTitle(), title);  // the mode stays
                        QVERIFY(editor->isVisible());
                    }
                    support::clickControl(editor, "按钮2");
                });
            // Closing moves nothing and redraws nothing.
            const int last = saves.empty() ? shownAtOpening : saves.back().cursorAfter;
            QCOMPARE(contacts::recordEngine().recordNumber(), last);
            editortest::verifyCardShowsCursor(started);
            // verifyCardShowsCursor compares the card with the engine, and both could have moved
            // together. The name noted before the opening rules that out.
            if (saves.empty()) {
                QCOMPARE(started.text("标签10"), nameAtOpening);
            }
        }
        // Compares every field of every record in order, so a refused save that wrote something,
        // or an add that landed elsewhere than at the end, fails here.
        QCOMPARE(support::readContactFile(), fileAfter);
    }

    // The next command after a refused add acts on the record the card shows: "修改记录" opens
    // with it, and after a duplicate it opens with the record of that name.
    void modifyAfterARefusedAddOpensTheCardsRecord_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        // A record number counted from 1; the expected contents are three[opensWith - 1].
        QTest::addColumn<int>("opensWith");
        // The card is on record 2 before the add. A refusal for length leaves it there, while the
        // duplicate in the next row takes it to record 3.
        QTest::newRow("too long") << "新人" << sixtyOne << engineRefusal << 2;
        QTest::newRow("duplicate") << "王五"
                                   << ""
                                   << "这个人已经有记录了。" << 3;
    }
    void modifyAfterARefusedAddOpensTheCardsRecord() {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, message);
        QFETCH(int, opensWith);
        support::writeContactFile(three);
        StartedCard started;
        started.pageTo(2);
        editortest::withEditor(
            started, "增加记录", [&](QWidget* editor, support::ModalScript& script) {
                editortest::retype(editortest::box(editor, 1), name);
                editortest::retype(editortest::box(editor, 4), address);
                QString engineText;
                const QString shown = editortest::saveAndAnswer(script, editor, &engineText);
                QCOMPARE(shown, message == engineRefusal ? engineText : message);
                support::clickControl(editor, "按钮2");
            });
        QCOMPARE(started.text("标签10"), QString::fromStdString(three[opensWith - 1][0]));
        // No paging happens between the two dialogs, so the second one can know its record only
        // from the cursor that the refused add left.
        editortest::withEditor(started, "修改记录", [&](QWidget* editor, support::ModalScript&) {
            QCOMPARE(editortest::boxTexts(editor), editortest::texts(three[opensWith - 1]));
            support::clickControl(editor, "按钮2");
        });
    }

    void titlesCaptionsAndBoxesOfBothModes_data() {
        QTest::addColumn<QString>("menuItem");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("boxes");
        // The card shows record 2 in this mode too, yet the boxes must open empty.
        QTest::newRow("add") << "增加记录"
                             << "加入记录"
                             << "加入记录" << emptyBoxes;
        QTest::newRow("modify") << "修改记录"
                                << "修改记录"
                                << "确定修改" << editortest::texts(three[1]);
    }
    void titlesCaptionsAndBoxesOfBothModes() {
        QFETCH(QString, menuItem);
        QFETCH(QString, title);
        QFETCH(QString, caption);
        QFETCH(QStringList, boxes);
        support::writeContactFile(three);
        StartedCard started;
        // Away from the first record, so that modify has to load the cursor's record and cannot
        // pass by loading record 1.
        started.pageTo(2);
        editortest::withEditor(started, menuItem, [&](QWidget* editor, support::ModalScript&) {
            QCOMPARE(editor->windowTitle(), title);
            QCOMPARE(editor->findChild<QPushButton*>("按钮1")->text(), caption);
            QCOMPARE(editor->findChild<QPushButton*>("按钮2")->text(), QStringLiteral("返回"));
            QCOMPARE(editortest::boxTexts(editor), boxes);
            support::clickControl(editor, "按钮2");
        });
        // The caption outlives the dialog until the next opener replaces it.
        QCOMPARE(QString::fromStdString(dialogs::editorButtonCaption), caption);
    }

    // With no record to load, the editor still opens in modify mode. What a save does then is
    // covered by the row "modify on an empty file: refused".
    void modifyOnAnEmptyFileOpensWithEmptyBoxes() {
        support::writeContactFile({});
        StartedCard started;
        editortest::withEditor(started, "修改记录", [&](QWidget* editor, support::ModalScript&) {
            QCOMPARE(editor->windowTitle(), QStringLiteral("修改记录"));
            QCOMPARE(editortest::boxTexts(editor), emptyBoxes);
            support::clickControl(editor, "按钮2");
        });
    }

    // The layout: fixed size, rectangles, the crossed label numbers, stacking order.
    void theLayoutIsTheFixedOne() {
        support::writeContactFile(three);
        StartedCard started;
        editortest::withEditor(started, "增加记录", [&](QWidget* editor, support::ModalScript&) {
            QCOMPARE(editor->pos(), QPoint(50, 50));
            // Equal minimum and maximum sizes mean that the user cannot resize the window.
            QCOMPARE(editor->minimumSize(), editor->maximumSize());
            // Row n starts at y = 16 + 24 * (n - 1), which puts box 7 at 160. 标签7 stands beside
            // box 6 and 标签6 beside box 7, so a label's number does not give its row.
            const struct {
                const char* name;
                QRect rect;
                const char* caption;
            } controls[] = {
                {"标签1", {24, 16, 80, 24}, "姓名"},      {"编辑框1", {88, 16, 200, 20}, ""},
                {"标签2", {24, 40, 80, 24}, "职务"},      {"编辑框2", {88, 40, 200, 20}, ""},
                {"标签3", {24, 64, 72, 24}, "工作单位"},  {"编辑框3", {88, 64, 200, 20}, ""},
                {"标签4", {24, 88, 56, 24}, "地址"},      {"编辑框4", {88, 88, 200, 20}, ""},
                {"标签5", {24, 112, 80, 24}, "QQ号码"},   {"编辑框5", {88, 112, 200, 20}, ""},
                {"标签7", {24, 136, 56, 24}, "联系电话"}, {"编辑框6", {88, 136, 200, 20}, ""},
                {"标签6", {24, 160, 56, 24}, "电子邮箱"}, {"编辑框7", {88, 160, 200, 20}, ""},
                {"按钮1", {32, 192, 80, 24}, "加入记录"}, {"按钮2", {200, 192, 80, 24}, "返回"},
            };
            for (const auto& control : controls) {
                auto* widget = editor->findChild<QWidget*>(QString::fromUtf8(control.name));
                QVERIFY2(widget != nullptr, control.name);
                QCOMPARE(widget->geometry(), control.rect);
                if (auto* label = qobject_cast<QLabel*>(widget)) {
                    QCOMPARE(label->text(), QString::fromUtf8(control.caption));
                    // Plain text keeps QLabel from guessing whether a caption is rich text.
                    QCOMPARE(label->textFormat(), Qt::PlainText);
                }
            }
            // The last widget in children() lies on top, and prepend reverses the list. It
            // therefore runs from the top of the stack, 编辑框7, down to 标签1 at the bottom, whatever
            // its name says.
            QStringList bottomToTop;
            for (QObject* child : editor->children()) {
                if (child->isWidgetType() && !child->objectName().isEmpty()) {
                    bottomToTop.prepend(child->objectName());
                }
            }
            QCOMPARE(bottomToTop,
                     QStringList({"编辑框7", "标签7", "按钮2", "按钮1", "编辑框6", "标签6",
                                  "编辑框5", "标签5", "标签4", "编辑框4", "编辑框3", "标签3",
                                  "编辑框2", "标签2", "编辑框1", "标签1"}));
            // Where a label reaches under its row's box, the box takes the press.
            QCOMPARE(editor->childAt(QPoint(95, 26))->objectName(), QStringLiteral("编辑框1"));
            // 标签5 spans x 24 to 103 and box 5 begins at x 88, so the point (92, 120) lies in both.
            // childAt answers the upper one, which depends on the stacking order above.
            QCOMPARE(editor->childAt(QPoint(92, 120))->objectName(), QStringLiteral("编辑框5"));
            // The boxes set no limit of their own, so 61 characters can be typed and it is the
            // engine that refuses them.
            QCOMPARE(editortest::box(editor, 1)->maxLength(), 32767);  // Qt's own default
            support::clickControl(editor, "按钮2");
        });
    }

    // Tab runs through the seven boxes top to bottom, then the two buttons; Enter saves.
    void theKeyboardWalksTheBoxesAndEnterSaves() {
        support::writeContactFile(three);
        StartedCard started;
        editortest::withEditor(
            started, "增加记录", [&](QWidget* editor, support::ModalScript& script) {
                // Only an active window has a focus widget, and the key presses below are sent to
                // that widget.
                QVERIFY(QTest::qWaitForWindowActive(editor));
                QCOMPARE(QApplication::focusWidget(), editortest::box(editor, 1));
                // Nine Tabs starting from box 1: six reach box 7, two more the buttons, and the
                // last comes back to box 1.
                const QStringList expected = {"编辑框2", "编辑框3", "编辑框4", "编辑框5", "编辑框6",
                                              "编辑框7", "按钮1",   "按钮2",   "编辑框1"};
                QStringList walked;
                for (int i = 0; i < expected.size(); ++i) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    walked << QApplication::focusWidget()->objectName();
                }
                QCOMPARE(walked, expected);
                // In a dialog, Enter in a line edit presses the default button.
                QVERIFY(editor->findChild<QPushButton*>("按钮1")->isDefault());
                editortest::retype(editortest::box(editor, 1), "Enter键");
                auto seen = std::make_shared<QString>();
                // Queued before Enter is pressed, because the text is read as soon as keyClick
                // returns. saveAndAnswer cannot be used here, since it clicks the button.
                script.then([seen](QWidget* box) {
                    *seen = support::messageText(box);
                    support::pressMessageButton(box, QStringLiteral("确定"));
                });
                QTest::keyClick(editortest::box(editor, 1), Qt::Key_Return);
                QCOMPARE(*seen, QStringLiteral("加入成功"));
                QCOMPARE(editortest::boxTexts(editor), emptyBoxes);
                support::clickControl(editor, "按钮2");
            });
        // The added record is number 4, and the card must show it after a save by keyboard as
        // after one by mouse.
        QCOMPARE(started.text("标签10"), QStringLiteral("Enter键"));
    }

    // Escape and the title bar's close button end the dialog like "返回", writing nothing.
    void escapeAndTheCloseButtonCloseLikeBack_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("title bar close") << false;
    }
    void escapeAndTheCloseButtonCloseLikeBack() {
        QFETCH(bool, escape);
        support::writeContactFile(three);
        {
            StartedCard started;
            started.pageTo(3);
            editortest::withEditor(
                started, "修改记录", [&](QWidget* editor, support::ModalScript&) {
                    // Unsaved text in the box makes a write on closing visible, both on the card
                    // and in the file.
                    editortest::retype(editortest::box(editor, 1), "不存");
                    if (escape) {
                        QTest::keyClick(editortest::box(editor, 1), Qt::Key_Escape);
                    } else {
                        editor->close();  // what the window system's close button asks for
                    }
                    // Checked inside the body, because withEditor destroys a dialog left open and
                    // a check after it would pass in any case.
                    QVERIFY(toolkit::findWindow(dialogs::editorWindowName) == nullptr);
                });
            QCOMPARE(contacts::recordEngine().recordNumber(), 3);
            editortest::verifyCardShowsCursor(started);
        }
        QCOMPARE(support::readContactFile(), three);
    }
};

// Supplies main. The test class is declared in a .cpp file with Q_OBJECT, so the moc output has to
// be included after it.
QTEST_MAIN(EditorTest)
#include "editor_test.moc"
