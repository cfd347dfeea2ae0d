#include <QCursor>
#include <QMenu>

#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {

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
            menu->exec(at);
            return;
        }
    }
    qFatal("the window %s has no menu %s", window.name().c_str(), qUtf8Printable(title));
}

}  // namespace toolkit
