/*
 * Drives the card and the record editor with simulated clicks and keys and compares what they show
 * with the engine shared by the whole process. withEditor opens the dialog and hands it, with the
 * modal script, to the test body, which types with retype and saves with saveAndAnswer. A script
 * step must be queued before the click that brings up its box. The engine's cursor links the
 * helpers: pageTo moves it through the card, and verifyCardShowsCursor reads it.
 */
#include "tests/editor/editor_test_support.h"

#include <QTest>
#include <memory>

#include "contacts/record_engine.h"
#include "dialogs/record_editor.h"
#include "tests/support/typing.h"

namespace editortest {

// Pages forward only. If the card is already past `number`, no click is made and the check at the
// end fails.
void StartedCard::pageTo(int number) {
    while (contacts::recordEngine().recordNumber() < number) {
        const auto before = contacts::recordEngine().recordNumber();
        support::clickControl(card.widget(), "透明标签6");
        // QVERIFY returns when a click did not advance the cursor; without it the loop would never
        // end.
        QVERIFY(contacts::recordEngine().recordNumber() > before);
    }
    QCOMPARE(text("标签3"), QString::number(number));
}

QLineEdit* box(QWidget* editor, int number) {
    return editor->findChild<QLineEdit*>(QString::fromUtf8(boxNames[number - 1]));
}

QStringList boxTexts(QWidget* editor) {
    QStringList result;
    for (int number = 1; number <= 7; ++number) {
        result << box(editor, number)->text();
    }
    return result;
}

QStringList texts(const support::Contact& contact) {
    QStringList result;
    for (const std::string& text : contact) {
        result << QString::fromStdString(text);
    }
    return result;
}

void retype(QLineEdit* edit, const QString& text) {
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    support::typeText(edit, text);
    QCOMPARE(edit->text(), text);
}

QString saveAndAnswer(support::ModalScript& script, QWidget* editor, QString* engineText) {
    // Shared, so that a box that never shows leaves no dangling step behind.
    auto seen = std::make_shared<QString>();
    auto engineSaid = std::make_shared<QString>();
    script.then([seen, engineSaid](QWidget* box) {
        *seen = support::messageText(box);
        *engineSaid = QString::fromStdString(contacts::recordEngine().lastErrorText());
        support::pressMessageButton(box, QStringLiteral("确定"));
    });
    support::clickControl(editor, "按钮1");
    if (!script.done()) {
        qWarning("the save showed no message box");
    }
    if (engineText != nullptr) {
        *engineText = *engineSaid;
    }
    return *seen;
}

void withEditor(StartedCard& started, const QString& menuItem, const EditorBody& body) {
    support::chooseFromCardMenu(started.card.widget(), menuItem, [&](support::ModalScript& script) {
        script.then([body, &script](QWidget* editor) {
            body(editor, script);
            // A failed check leaves the body before it closes the dialog, so the dialog is
            // destroyed here.
            if (toolkit::Window* left = toolkit::findWindow(dialogs::editorWindowName)) {
                toolkit::destroyWindow(*left);
            }
        });
    });
    QVERIFY(toolkit::findWindow(dialogs::editorWindowName) == nullptr);
}

void verifyCardShowsCursor(const StartedCard& started) {
    const contacts::RecordEngine& engine = contacts::recordEngine();
    for (int field = 1; field <= 7; ++field) {
        QCOMPARE(started.text(valueLabels[field - 1]),
                 QString::fromStdString(engine.readField(field).text));
    }
    QCOMPARE(started.text("标签2"), QString::number(engine.recordCount()));
    QCOMPARE(started.text("标签3"), QString::number(engine.recordNumber()));
}

}  // namespace editortest
