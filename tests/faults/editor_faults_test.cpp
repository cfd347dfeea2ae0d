// What the user sees of a failing disk: a save through the real record editor shows the
// engine's own message, the boxes keep what was typed, and the same press works once the disk
// does again.
#include <QLineEdit>
#include <QTest>
#include <cerrno>

#include "contacts/record_engine.h"
#include "tests/editor/editor_test_support.h"
#include "tests/faults/fault_injection.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

using editortest::StartedCard;
using support::contactNamed;

// The data table stores its cells by Qt metatype, so this is what lets the "call" column hold the
// enum and QFETCH take it out again.
Q_DECLARE_METATYPE(faults::Call)

namespace {

// The contact's seven texts typed into the editor's boxes.
void typeInto(QWidget* editor, const support::Contact& contact) {
    // Boxes are numbered from 1 and the contact's texts from 0, so box 7 takes contact[6].
    for (int number = 1; number <= 7; ++number) {
        editortest::retype(editortest::box(editor, number),
                           QString::fromStdString(contact[number - 1]));
    }
}

}  // namespace

// Both tests run one course: type a contact, queue the answers to the coming message boxes, arm a
// fault, press save, then press again on a working disk and compare the file. The answers must be
// queued before the press, because the click does not return until its boxes are closed.
class EditorFaultsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    // Runs before every data row, so each one starts from the same two records whatever the row
    // before it saved.
    void init() { support::writeContactFile({contactNamed("张三"), contactNamed("李四")}); }
    // Runs even when a check has returned early from a test, so a fault still armed there cannot
    // reach the next row.
    void cleanup() {
        faults::heal();
        QVERIFY(support::finishCardTest());
    }

    void failingSaveShowsTheEngineTextAndKeepsTheBoxes_data() {
        QTest::addColumn<QString>("menuItem");
        QTest::addColumn<faults::Call>("call");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("leadIn");
        QTest::addColumn<QString>("success");
        // A failed sync leaves a journal that must be rolled back, with a sync, before the card
        // can read its record again: with the disk still failing, the card says so too.
        QTest::addColumn<bool>("readFailsToo");
        const QString add = QStringLiteral("增加记录"), modify = QStringLiteral("修改记录");
        const QString addLeadIn = QStringLiteral("无法加入记录。");
        const QString modifyLeadIn = QStringLiteral("无法修改记录。");
        const QString added = QStringLiteral("加入成功"), modified = QStringLiteral("修改成功");
        QTest::newRow("add, write EIO")
            << add << faults::Call::Write << EIO << addLeadIn << added << false;
        QTest::newRow("add, write ENOSPC")
            << add << faults::Call::Write << ENOSPC << addLeadIn << added << false;
        // The one row that expects a second message box; a modification under the same fault
        // expects the card to go on showing its record.
        QTest::newRow("add, sync EIO")
            << add << faults::Call::Sync << EIO << addLeadIn << added << true;
        QTest::newRow("modify, write ENOSPC")
            << modify << faults::Call::Write << ENOSPC << modifyLeadIn << modified << false;
        QTest::newRow("modify, sync EIO")
            << modify << faults::Call::Sync << EIO << modifyLeadIn << modified << false;
    }
    void failingSaveShowsTheEngineTextAndKeepsTheBoxes() {
        QFETCH(QString, menuItem);
        QFETCH(faults::Call, call);
        QFETCH(int, error);
        QFETCH(QString, leadIn);
        QFETCH(QString, success);
        QFETCH(bool, readFailsToo);
        const support::Contact typed = contactNamed("王五");
        {
            // The inner block destroys the card before the engine closes the file and the records
            // are read back.
            StartedCard started;
            editortest::withEditor(
                started, menuItem, [&](QWidget* editor, support::ModalScript& script) {
                    // Typed before the fault is armed, so that the failure falls on the save.
                    typeInto(editor, typed);
                    faults::failFrom(call, error);
                    QString shown, engineText, readFailure;
                    script.then([&](QWidget* box) {
                        shown = support::messageText(box);
                        // Taken while the box is still open: the card's own failed read, which
                        // follows in one row, would put another text in its place.
                        engineText =
                            QString::fromStdString(contacts::recordEngine().lastErrorText());
                        support::pressMessageButton(box, QStringLiteral("确定"));
                    });
                    if (readFailsToo) {
                        script.then([&readFailure](QWidget* box) {
                            readFailure = support::messageText(box);
                            support::pressMessageButton(box, QStringLiteral("确定"));
                        });
                    }
                    support::clickControl(editor, "按钮1");
                    // Fails if an expected box never came. Inside this lambda a failed check
                    // leaves only the lambda, so the file comparison below still runs.
                    QVERIFY(script.done());
                    faults::heal();
                    // Guards against a row that passes without meeting its fault; the count is
                    // read after heal(), so it has to outlast it.
                    QVERIFY(faults::injected() > 0);
                    QCOMPARE(shown, engineText);
                    QVERIFY2(shown.startsWith(leadIn), qPrintable(shown));
                    QCOMPARE(editortest::boxTexts(editor), editortest::texts(typed));
                    if (readFailsToo) {
                        QVERIFY2(readFailure.startsWith(QStringLiteral("无法读出当前记录。")),
                                 qPrintable(readFailure));
                        QCOMPARE(started.text("标签10"), QStringLiteral("无法读出"));
                    } else {
                        editortest::verifyCardShowsCursor(started);
                    }
                    // Nothing is retyped here: the second press succeeds with what the boxes kept.
                    QCOMPARE(editortest::saveAndAnswer(script, editor), success);
                });
        }
        contacts::recordEngine().closeFile();
        // An add goes to the end, giving three records, while a modification replaces the first,
        // where the card stands. A refused save that had left its record behind would show as an
        // extra 王五.
        const auto expected = menuItem == QStringLiteral("增加记录")
                                  ? std::vector{contactNamed("张三"), contactNamed("李四"), typed}
                                  : std::vector{typed, contactNamed("李四")};
        QCOMPARE(support::readContactFile(), expected);
    }

    // The commit's own sync fails once: the change is in the file, so the editor takes its
    // success path and then tells the disk's error; pressed again, the add finds the name.
    void saveWhoseCommitSyncFailsIsToldAsSaved_data() {
        // What the second press answers: a repeated add meets its own stored name, a repeated
        // modification just writes the same texts over the same record.
        QTest::addColumn<QString>("menuItem");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("again");
        QTest::newRow("add") << QStringLiteral("增加记录") << QStringLiteral("加入成功")
                             << QStringLiteral("这个人已经有记录了。");
        QTest::newRow("modify") << QStringLiteral("修改记录") << QStringLiteral("修改成功")
                                << QStringLiteral("修改成功");
    }
    void saveWhoseCommitSyncFailsIsToldAsSaved() {
        QFETCH(QString, menuItem);
        QFETCH(QString, success);
        QFETCH(QString, again);
        const support::Contact typed = contactNamed("王五");
        const bool adding = menuItem == QStringLiteral("增加记录");
        {
            StartedCard started;
            editortest::withEditor(
                started, menuItem, [&](QWidget* editor, support::ModalScript& script) {
                    typeInto(editor, typed);
                    // A change's fifth sync is the one after the journal's header is zeroed.
                    faults::failFrom(faults::Call::Sync, EIO, 4, 1);
                    QString shown, warning;
                    script.then([&](QWidget* box) {
                        shown = support::messageText(box);
                        support::pressMessageButton(box, QStringLiteral("确定"));
                    });
                    // The disk's warning comes as a second box after the success message, so the
                    // order of these two steps matters.
                    script.then([&](QWidget* box) {
                        warning = support::messageText(box);
                        support::pressMessageButton(box, QStringLiteral("确定"));
                    });
                    support::clickControl(editor, "按钮1");
                    QVERIFY(script.done());
                    // Exactly one, as the fault is armed for a single failure; 0 would mean that
                    // the save made fewer than five syncs.
                    QCOMPARE(faults::injected(), 1);
                    QCOMPARE(shown, success);
                    QVERIFY2(warning.startsWith(QStringLiteral("这次的修改已经保存在联系人文件里")),
                             qPrintable(warning));
                    QCOMPARE(started.text("标签10"), QString::fromStdString(typed[0]));
                    // The record's number, with the count below it: an add moves the card to
                    // record 3 of 3, a modification leaves it on 1 of 2.
                    QCOMPARE(started.text("标签3"), adding ? "3" : "1");
                    QCOMPARE(started.text("标签2"), adding ? "3" : "2");
                    // The second add must carry the same name to meet the duplicate test, so the
                    // boxes are filled again; the modification is pressed with its boxes as they
                    // stand.
                    if (adding) {
                        typeInto(editor, typed);
                    }
                    QCOMPARE(editortest::saveAndAnswer(script, editor), again);
                });
        }
        contacts::recordEngine().closeFile();
        // The same records as after a single save: the second press adds no fourth record and no
        // third.
        const auto expected = adding
                                  ? std::vector{contactNamed("张三"), contactNamed("李四"), typed}
                                  : std::vector{typed, contactNamed("李四")};
        QCOMPARE(support::readContactFile(), expected);
    }
};

QTEST_MAIN(EditorFaultsTest)
#include "editor_faults_test.moc"
