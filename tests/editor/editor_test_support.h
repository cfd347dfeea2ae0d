// The card started in this process and the record editor driven as a user drives it: a right
// press on the card, a menu item, typing into the boxes, clicks on the buttons.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <functional>

#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

namespace editortest {

inline const char* const (&valueLabels)[7] = support::cardValueLabels;
inline const char* const boxNames[] = {"编辑框1", "编辑框2", "编辑框3", "编辑框4",
                                       "编辑框5", "编辑框6", "编辑框7"};

// The started card, paged as a user pages it.
struct StartedCard : support::StartedCard {
    // Left presses on the card until it shows record `number`.
    void pageTo(int number);
};

QLineEdit* box(QWidget* editor, int number);
// The seven boxes' contents, in field order.
QStringList boxTexts(QWidget* editor);
QStringList texts(const support::Contact& contact);

// Empties the box with Ctrl+A and Backspace, then types the text key by key (support::typeText).
void retype(QLineEdit* edit, const QString& text);

// Clicks 按钮1 and answers the message box the save shows; returns its text. *engineText gets the
// engine's lastErrorText as it stood while the box was up.
QString saveAndAnswer(support::ModalScript& script, QWidget* editor, QString* engineText = nullptr);

using EditorBody = std::function<void(QWidget* editor, support::ModalScript& script)>;

// Opens the editor from the card's context menu with a real right press and menu click, runs
// `body` on the open dialog with the script that answers its message boxes, and closes the
// dialog if the body left it open (a failed check).
void withEditor(StartedCard& started, const QString& menuItem, const EditorBody& body);

// Checks that the card shows the record under the engine's cursor, with count and number.
void verifyCardShowsCursor(const StartedCard& started);

}  // namespace editortest
