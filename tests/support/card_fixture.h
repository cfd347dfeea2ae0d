// The card started in this process as the program's entry starts it, and the user's way into
// its context menu: a right press on the card and a click on the item.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

class QWidget;

namespace support {

// The card's value labels, in field order.
inline const char* const cardValueLabels[] = {"标签10",  "标签30",  "标签50", "标签70",
                                              "标签110", "标签130", "标签150"};

// MainWindow bound and shown as the entry does; it stays up until this object goes.
struct StartedCard {
    toolkit::Window card;
    StartedCard();
    QString text(const char* label) const;
    // What the value labels show, in field order.
    QStringList values() const;
    // Left presses on the card, as a user pages, until it shows record `number`.
    void moveTo(int number);
};

// A right press on the card and a click on `item` in the pop-up menu; `steps` queues the steps
// for what the item opens, after the menu's own. Fails the test when a queued step did not run
// or a window no step was meant for showed.
void chooseFromCardMenu(QWidget* card, const QString& item,
                        const std::function<void(ModalScript&)>& steps);

// The same with one step, for the window the item opens; the step must close it.
void openFromCardMenu(QWidget* card, const QString& item, const ModalScript::Step& inWindow);

// A copy of the program built at `built`, in this suite's program directory, so that it keeps
// the same contact file as the suite; empty when it could not be made.
QString programCopy(const QString& built);

// After each test of a card suite: closes the contact file and removes it. Answers whether no
// window was left showing.
bool finishCardTest();

}  // namespace support
