// What the toolkit's own files know of a window.
#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <map>
#include <string>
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

    // Controls found so far, by layout name: search conditions read a box once per record.
    mutable std::map<std::string, QPointer<QObject>, std::less<>> foundControls;

    // The control of that layout name; the root itself for the window's own name.
    template <typename Control>
    Control* control(std::string_view controlName) const {
        const auto known = foundControls.find(controlName);
        if (known != foundControls.end()) {
            if (auto* found = qobject_cast<Control*>(known->second.data())) {
                return found;
            }
        }
        const QString wanted = toQString(controlName);
        auto* found = wanted == root->objectName() ? qobject_cast<Control*>(root.data())
                                                   : root->findChild<Control*>(wanted);
        if (found == nullptr) {
            qFatal("the window %s has no control %s of that kind", name.c_str(),
                   qUtf8Printable(wanted));
        }
        foundControls.insert_or_assign(std::string(controlName), QPointer<QObject>(found));
        return found;
    }
};

}  // namespace toolkit
