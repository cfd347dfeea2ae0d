// Drag and drop onto a window: the dragged thing is let in as a copy, and at the drop its local
// files go to the window's handler.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QMimeData>
#include <QUrl>
#include <utility>

#include "toolkit/qt_text.h"
#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {

namespace {

Drop dropOf(const QMimeData& data) {
    Drop drop;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) {
            drop.files.push_back(toUtf8(url.toLocalFile()));
        } else {
            drop.somethingElse = true;
        }
    }
    // Text, a picture or a web page's piece with no file in it.
    if (drop.files.empty()) {
        drop.somethingElse = true;
    }
    return drop;
}

class DropRelay : public QObject {
  public:
    DropRelay(QWidget* root, DropHandler handler) : QObject(root), handler_(std::move(handler)) {
        root->setAcceptDrops(true);
        root->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent()) {
            return false;
        }
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (drag->possibleActions() & Qt::CopyAction) {
                    drag->setDropAction(Qt::CopyAction);
                    drag->accept();
                } else {
                    drag->ignore();
                }
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const DropHandler handler = handler_;  // the handler may end the window
                if (drop->mimeData() != nullptr && handler(dropOf(*drop->mimeData()))) {
                    drop->setDropAction(Qt::CopyAction);
                    drop->accept();
                } else {
                    drop->ignore();
                }
                return true;
            }
            default:
                return false;
        }
    }

  private:
    DropHandler handler_;
};

}  // namespace

void Window::onDropped(DropHandler handler) {
    new DropRelay(impl_->root, std::move(handler));
}

}  // namespace toolkit
