// What the toolkit's own files know of a window.
#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/qt_text.h"
#include "toolkit/toolkit.h"

class QKeyEvent;

namespace toolkit {

class EventRelay;

// The window a message box belongs to: the open dialog, else the start window; nullptr when
// neither shows.
QWidget* ownerWindow();

// The start window, and its widget; nullptr when there is none.
Window* currentStartWindow();
QWidget* startWidget();

// The bindable key a key press is, if any (keyboard.cpp).
std::optional<Key> boundKey(const QKeyEvent& event);
// Watches every window for held keys and for the focus's return home.
void watchKeys();
// Runs a binding for a fresh press that relay took, or for that key's repeat; a repeat that may
// not act (another window's key, or one dropped until release) is not run.
void runKeyBinding(const QKeyEvent& event, QObject* relay, const Handler& handler);

// Gives the program's own controls their accessible kinds (accessibility.cpp).
void installAccessibleKinds();

// Dialogs and message boxes: fixed in size and modal, so a title and a close button only.
inline constexpr Qt::WindowFlags dialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

struct Window::Impl {
    std::string name;
    QPointer<QWidget> root;
    EventRelay* relay = nullptr;
    std::vector<Handler> created;
    std::vector<Handler> aboutToBeDestroyed;
    QEventLoop* modalLoop = nullptr;
    bool alive = false;
    bool destroying = false;
    bool isStartWindow = false;
    // The control that takes the keys whenever the window is in front (makeFocusHome).
    QPointer<QWidget> focusHome;

    void runCreated();

    // Controls found so far, by layout name: search conditions read a box once per record. A
    // window has a few dozen controls at most, and a handler asks for the same few.
    mutable std::vector<std::pair<std::string, QPointer<QObject>>> foundControls;

    // The control of that layout name; the root itself for the window's own name.
    template <typename Control>
    Control* control(std::string_view controlName) const {
        for (const auto& [knownName, known] : foundControls) {
            if (knownName == controlName) {
                if (auto* found = qobject_cast<Control*>(known.data())) {
                    return found;
                }
                break;
            }
        }
        const QString wanted = toQString(controlName);
        auto* found = wanted == root->objectName() ? qobject_cast<Control*>(root.data())
                                                   : root->findChild<Control*>(wanted);
        if (found == nullptr) {
            qFatal("the window %s has no control %s of that kind", name.c_str(),
                   qUtf8Printable(wanted));
        }
        foundControls.emplace_back(std::string(controlName), QPointer<QObject>(found));
        return found;
    }
};

}  // namespace toolkit
