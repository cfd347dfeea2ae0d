#include <QAction>
#include <QCursor>
#include <QMenu>
#include <memory>

#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {
namespace {

// The menu chooses its entry under the pointer, or none, as it shows: the selection is made once
// it is up. From the keyboard the pointer may be anywhere.
void selectFirstEntryOnShow(QMenu& menu) {
    QAction* first = nullptr;
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator() && action->isVisible() && action->isEnabled()) {
            first = action;
            break;
        }
    }
    if (first == nullptr) {
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&menu, first, connection] {
        QObject::disconnect(*connection);
        QMetaObject::invokeMethod(
            &menu, [&menu, first] { menu.setActiveAction(first); }, Qt::QueuedConnection);
    });
}

}  // namespace

void popupMenu(Window& window, std::string_view menuTitle,
               std::optional<std::string_view> underControl) {
    const QString title = toQString(menuTitle);
    QPoint at = QCursor::pos();
    if (underControl) {
        const QWidget* control = window.impl().control<QWidget>(*underControl);
        at = control->mapToGlobal(control->rect().bottomLeft() + QPoint(0, 1));
    }
    for (QMenu* menu : window.widget()->findChildren<QMenu*>()) {
        if (menu->title() == title || menu->objectName() == title) {
            if (underControl) {
                selectFirstEntryOnShow(*menu);
            }
            menu->exec(at);
            return;
        }
    }
    qFatal("the window %s has no menu %s", window.name().c_str(), qUtf8Printable(title));
}

}  // namespace toolkit
