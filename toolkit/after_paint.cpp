// Work that waits for the window to show: run once its first paint is done.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// Watches the window for its first paint, then posts itself an event of low priority, which
// comes after the paint's children and after anything queued meanwhile at the usual priority.
// A child of the window, so that it goes with it, its work undone.
class AfterFirstPaint : public QObject {
  public:
    AfterFirstPaint(QWidget* window, Handler handler)
        : QObject(window), handler_(std::move(handler)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !posted_) {
            posted_ = true;
            watched->removeEventFilter(this);
            QCoreApplication::postEvent(this, new QEvent(runEvent), Qt::LowEventPriority);
        }
        return false;
    }

    bool event(QEvent* event) override {
        if (event->type() != runEvent) {
            return QObject::event(event);
        }
        const Handler handler = std::move(handler_);
        deleteLater();
        handler();
        return true;
    }

  private:
    static inline const QEvent::Type runEvent =
        static_cast<QEvent::Type>(QEvent::registerEventType());
    Handler handler_;
    bool posted_ = false;
};

}  // namespace

void afterFirstPaint(Window& window, Handler handler) {
    if (QWidget* root = window.widget(); root != nullptr) {
        new AfterFirstPaint(root, std::move(handler));
    }
}

}  // namespace toolkit
