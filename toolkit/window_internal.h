// What the toolkit's own files know of a window.
#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "toolkit/qt_text.h"
#include "toolkit/toolkit.h"

namespace toolkit {

class EventRelay;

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

    void runCreated();

    // The control of that layout name; the root itself for the window's own name.
    template <typename Control>
    Control* control(std::string_view controlName) const {
        const QString wanted = toQString(controlName);
        auto* found = wanted == root->objectName() ? qobject_cast<Control*>(root.data())
                                                   : root->findChild<Control*>(wanted);
        if (found == nullptr) {
            qFatal("the window %s has no control %s of that kind", name.c_str(),
                   qUtf8Printable(wanted));
        }
        return found;
    }
};

}  // namespace toolkit
