#include <QCursor>
#include <QMenu>

#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {

void popupMenu(Window& window, std::string_view menuTitle) {
    const QString title = toQString(menuTitle);
    for (QMenu* menu : window.widget()->findChildren<QMenu*>()) {
        if (menu->title() == title || menu->objectName() == title) {
            menu->exec(QCursor::pos());
            return;
        }
    }
    qFatal("the window %s has no menu %s", window.name().c_str(), qUtf8Printable(title));
}

}  // namespace toolkit
