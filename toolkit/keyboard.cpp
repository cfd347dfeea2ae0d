// The keyboard: which presses are bound keys, a held key's repeats, and the focus's home, where
// the keys go whenever nothing stands over the start window.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <optional>

#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {

namespace {

// Once nothing stands over the start window any more, its place for the keys has them again.
void returnFocusHome(bool activate) {
    QWidget* start = startWidget();
    if (start == nullptr || !start->isVisible() || QApplication::activeModalWidget() != nullptr ||
        QApplication::activePopupWidget() != nullptr) {
        return;
    }
    QWidget* home = currentStartWindow()->impl().focusHome;
    if (home == nullptr) {
        return;
    }
    if (activate) {
        start->activateWindow();
    }
    home->setFocus(Qt::ActiveWindowFocusReason);
}

// Watches every window of the program for two things. A key held down repeats its binding (the
// next card, and the next) until the binding shows a window, such as the boundary message; its
// repeats are then dropped wherever they land until the key is released, so that the message
// shows once and not a stack of them. And when a dialog or message box closes, the keyboard
// focus goes back to the start window's place for it.
class WindowWatcher : public QObject {
  public:
    static WindowWatcher& instance() {
        static QPointer<WindowWatcher> watcher;
        if (watcher.isNull()) {
            watcher = new WindowWatcher;
            watcher->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(watcher);
        }
        return *watcher;
    }

    // Runs a binding for a fresh press that `relay` took, or for that key's repeat; a repeat
    // that may not act (another window's key, or one dropped until release) is not run.
    void runBinding(const QKeyEvent& event, QObject* relay, const Handler& handler) {
        if (event.isAutoRepeat()) {
            if (heldKey_ != event.key() || heldBy_ != relay || heldRepeatsDropped_) {
                return;
            }
        } else {
            heldKey_ = event.key();
            heldBy_ = relay;
            heldRepeatsDropped_ = false;
        }
        ++bindingsRunning_;
        handler();
        --bindingsRunning_;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
                if (opensOver(watched)) {
                    heldRepeatsDropped_ = heldRepeatsDropped_ || bindingsRunning_ > 0;
                    watched->setProperty(openedInFront, QApplication::activeWindow() != nullptr);
                }
                return false;
            case QEvent::Hide:
                if (opensOver(watched)) {
                    // After the modal run has let go of the window, not inside it. A window that
                    // opened while the person worked in another program takes nothing from it.
                    const bool active = watched->property(openedInFront).toBool();
                    QMetaObject::invokeMethod(
                        this, [active] { returnFocusHome(active); }, Qt::QueuedConnection);
                }
                return false;
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                return key->isAutoRepeat() && key->key() == heldKey_ && heldRepeatsDropped_;
            }
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(event);
                if (!key->isAutoRepeat() && key->key() == heldKey_) {
                    heldKey_ = 0;
                    heldRepeatsDropped_ = false;
                }
                return key->isAutoRepeat() && key->key() == heldKey_ && heldRepeatsDropped_;
            }
            default:
                return false;
        }
    }

  private:
    // A dialog, message box or pop-up menu: a window that takes the keys from the one below.
    static bool opensOver(QObject* object) {
        if (!object->isWidgetType()) {
            return false;
        }
        const auto* widget = static_cast<QWidget*>(object);
        const Qt::WindowType type = widget->windowType();
        return widget->isWindow() && (type == Qt::Dialog || type == Qt::Popup);
    }

    static constexpr const char* openedInFront = "lingkabuOpenedInFront";

    int heldKey_ = 0;
    QPointer<QObject> heldBy_;
    bool heldRepeatsDropped_ = false;
    int bindingsRunning_ = 0;
};

}  // namespace

// The bindable key a key press is, if any. The keypad's keys are the same keys.
std::optional<Key> boundKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const auto plain = [&](Key key) {
        return modifiers == Qt::NoModifier ? std::optional(key) : std::nullopt;
    };
    const auto withControl = [&](Key key) {
        return modifiers == Qt::ControlModifier ? std::optional(key) : std::nullopt;
    };
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return plain(Key::Enter);
        case Qt::Key_Escape:
            return plain(Key::Escape);
        case Qt::Key_Space:
            return plain(Key::Space);
        case Qt::Key_Menu:
            return Key::ContextMenu;
        case Qt::Key_F10:
            return modifiers == Qt::ShiftModifier ? std::optional(Key::ContextMenu) : std::nullopt;
        case Qt::Key_Left:
            return plain(Key::Left);
        case Qt::Key_Right:
            return plain(Key::Right);
        case Qt::Key_Up:
            return plain(Key::Up);
        case Qt::Key_Down:
            return plain(Key::Down);
        case Qt::Key_PageUp:
            return plain(Key::PageUp);
        case Qt::Key_PageDown:
            return plain(Key::PageDown);
        case Qt::Key_Home:
            return plain(Key::Home);
        case Qt::Key_End:
            return plain(Key::End);
        case Qt::Key_Insert:
            return plain(Key::Insert);
        case Qt::Key_Delete:
            return plain(Key::Delete);
        case Qt::Key_F1:
            return plain(Key::F1);
        case Qt::Key_F2:
            return plain(Key::F2);
        case Qt::Key_N:
            return withControl(Key::CtrlN);
        case Qt::Key_F:
            return withControl(Key::CtrlF);
        case Qt::Key_Q:
            return withControl(Key::CtrlQ);
        default:
            return std::nullopt;
    }
}

void watchKeys() {
    WindowWatcher::instance();
}

void runKeyBinding(const QKeyEvent& event, QObject* relay, const Handler& handler) {
    WindowWatcher::instance().runBinding(event, relay, handler);
}

void makeFocusHome(Window& window, std::string_view control) {
    watchKeys();
    auto* home = window.impl().control<QWidget>(control);
    home->setFocusPolicy(Qt::StrongFocus);
    window.impl().focusHome = home;
    home->setFocus(Qt::OtherFocusReason);
    // Without a window manager nobody else makes the new window the one that gets the keys.
    afterFirstPaint(window, [] { returnFocusHome(true); });
}

}  // namespace toolkit
