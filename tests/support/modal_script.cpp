/*
 * Polls for the active pop-up or modal window and gives each newly shown one the next step from
 * the queue. poll runs on a timer, because the code under test is usually held inside the window's
 * own event loop, which still delivers timer events. The free functions are meant to be called
 * from within steps, with the window that the step receives.
 */
#include "tests/support/modal_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTest>
#include <algorithm>

namespace support {

ModalScript::ModalScript() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

ModalScript::~ModalScript() {
    timer_.stop();
}

ModalScript& ModalScript::then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

void ModalScript::poll() {
    // A menu opened from a dialog leaves that dialog the active modal widget, so pop-ups are
    // looked for first.
    QWidget* shown = QApplication::activePopupWidget();
    if (shown == nullptr) {
        shown = QApplication::activeModalWidget();
    }
    if (shown == nullptr || !shown->isVisible()) {
        return;
    }
    // This comes before handled_ and steps_ are touched, so a progress window uses up no step.
    if (passOverProgress_ && qobject_cast<QProgressDialog*>(shown) != nullptr) {
        return;
    }
    // A window that has gone away may show again (a menu is shown anew each time it pops up).
    handled_.erase(std::remove_if(handled_.begin(), handled_.end(),
                                  [](const QPointer<QWidget>& w) { return !w || !w->isVisible(); }),
                   handled_.end());
    const bool seen = std::any_of(handled_.begin(), handled_.end(),
                                  [&](const QPointer<QWidget>& w) { return w == shown; });
    if (seen) {
        return;
    }
    // Without this entry the next poll, 5 ms later, would spend another step on the same window.
    handled_.emplace_back(shown);
    QPointer<QWidget> target(shown);
    if (steps_.empty()) {
        const QString text =
            qobject_cast<QMessageBox*>(shown) ? messageText(shown) : shown->windowTitle();
        unexpected_ << text;
        // Closing ends the window's event loop, so an unplanned box does not hold the test up. The
        // QPointer covers a window deleted before the call arrives.
        QMetaObject::invokeMethod(
            shown,
            [target] {
                if (target)
                    target->close();
            },
            Qt::QueuedConnection);
        return;
    }
    Step step = std::move(steps_.front());
    // The step leaves the queue before it runs, so a window that it opens gets the following one.
    steps_.pop_front();
    // Queued, so that a step that opens a nested modal does not block this timer.
    QMetaObject::invokeMethod(
        qApp,
        [target, step] {
            if (target)
                step(target);
        },
        Qt::QueuedConnection);
}

QString messageText(QWidget* box) {
    auto* message = qobject_cast<QMessageBox*>(box);
    return message != nullptr ? message->text() : QString();
}

void pressMessageButton(QWidget* box, const QString& caption) {
    auto* message = qobject_cast<QMessageBox*>(box);
    QVERIFY2(message != nullptr, "not a message box");
    for (QAbstractButton* button : message->buttons()) {
        // The caption must match in full, with the ampersand of its shortcut.
        if (button->text() == caption) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    QFAIL(qPrintable("no button " + caption));
}

ModalScript::Step acknowledge(const QString& expectedText, QString* seen) {
    return [expectedText, seen](QWidget* box) {
        const QString text = messageText(box);
        // Filled before QCOMPARE, which returns from the lambda on a mismatch. The string must
        // outlive the step.
        if (seen != nullptr) {
            *seen = text;
        }
        QCOMPARE(text, expectedText);
        pressMessageButton(box, QStringLiteral("确定"));
    };
}

void chooseMenuItem(QWidget* widget, const QString& text) {
    auto* menu = qobject_cast<QMenu*>(widget);
    QVERIFY2(menu != nullptr, "not a menu");
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return;
        }
    }
    QFAIL(qPrintable("no menu item " + text));
}

void clickControl(QWidget* window, const char* name, Qt::MouseButton button, QPoint at) {
    auto* control = window->findChild<QWidget*>(QString::fromUtf8(name));
    QVERIFY2(control != nullptr, name);
    // QPoint(0, 0) counts as null, so it too means the centre.
    QTest::mouseClick(control, button, {}, at.isNull() ? control->rect().center() : at);
}

bool noWindowLeft() {
    // Windows given to deleteLater are deleted now, so that they no longer count below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto windows = QApplication::topLevelWidgets();
    return std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); });
}

}  // namespace support
