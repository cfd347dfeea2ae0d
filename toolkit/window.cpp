#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "toolkit/layout_loader.h"
#include "toolkit/qt_text.h"
#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {
namespace {

std::vector<Window*>& liveWindows() {
    static std::vector<Window*> windows;
    return windows;
}

bool startWindowDestroyed = false;
Window* startWindow = nullptr;

QWidget* startWidget() {
    return startWindow != nullptr ? startWindow->widget() : nullptr;
}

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

void returnFocusHome(bool activate);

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

// Once nothing stands over the start window any more, its place for the keys has them again.
void returnFocusHome(bool activate) {
    QWidget* start = startWidget();
    if (start == nullptr || !start->isVisible() || QApplication::activeModalWidget() != nullptr ||
        QApplication::activePopupWidget() != nullptr) {
        return;
    }
    QWidget* home = startWindow->impl().focusHome;
    if (home == nullptr) {
        return;
    }
    if (activate) {
        start->activateWindow();
    }
    home->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace

QWidget* ownerWindow() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
        return modal;
    }
    QWidget* start = startWidget();
    return start != nullptr && start->isVisible() ? start : nullptr;
}

// Turns Qt's events on the window's widgets into the bound handlers.
class EventRelay : public QObject {
  public:
    explicit EventRelay(Window& window) : window_(window) {}

    void bindPress(QWidget* control, MouseButton button, Handler handler) {
        control->installEventFilter(this);
        presses_[{control, button}] = std::move(handler);
    }

    void bindKey(QWidget* control, Key key, Handler handler) {
        control->installEventFilter(this);
        keys_[{control, key}] = std::move(handler);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                return keyPressed(watched, *static_cast<QKeyEvent*>(event));
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:  // a quick second press is a press all the same
                return pressed(watched, static_cast<QMouseEvent*>(event)->button());
            case QEvent::Close:
                if (watched == window_.widget()) {
                    event->accept();
                    destroyWindow(window_);
                    return true;
                }
                return false;
            default:
                return false;
        }
    }

  private:
    bool pressed(QObject* control, Qt::MouseButton qtButton) {
        MouseButton button;
        if (qtButton == Qt::LeftButton) {
            button = MouseButton::Left;
        } else if (qtButton == Qt::RightButton) {
            button = MouseButton::Right;
        } else {
            return false;
        }
        const auto found = presses_.find({static_cast<QWidget*>(control), button});
        if (found == presses_.end()) {
            return false;
        }
        Handler handler = found->second;  // the handler may destroy the window and this relay
        handler();
        return true;
    }

    bool keyPressed(QObject* control, const QKeyEvent& event) {
        const std::optional<Key> key = boundKey(event);
        if (!key) {
            return false;
        }
        const auto found = keys_.find({static_cast<QWidget*>(control), *key});
        if (found == keys_.end()) {
            return false;
        }
        Handler handler = found->second;  // the handler may destroy the window and this relay
        WindowWatcher::instance().runBinding(event, this, handler);
        return true;
    }

    Window& window_;
    std::map<std::pair<QWidget*, MouseButton>, Handler> presses_;
    std::map<std::pair<QWidget*, Key>, Handler> keys_;
};

Window::Window(std::string_view layoutName) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::string(layoutName);
    impl_->root = loadLayout(toQString(layoutName));
    impl_->relay = new EventRelay(*this);
    impl_->relay->setParent(impl_->root);
    impl_->root->installEventFilter(impl_->relay);
    if (auto* dialog = qobject_cast<QDialog*>(impl_->root.data())) {
        // Escape and the dialog's own rejection end it like the title bar's close button.
        QObject::connect(dialog, &QDialog::finished, impl_->relay,
                         [this] { destroyWindow(*this); });
    }
    impl_->alive = true;
    liveWindows().push_back(this);
}

Window::~Window() {
    destroyWindow(*this);
    if (startWindow == this) {
        startWindow = nullptr;
    }
    delete impl_->root.data();
}

const std::string& Window::name() const {
    return impl_->name;
}

bool Window::exists() const {
    return impl_->alive;
}

QWidget* Window::widget() const {
    return impl_->alive ? impl_->root.data() : nullptr;
}

void Window::onCreated(Handler handler) {
    impl_->created.push_back(std::move(handler));
}

void Window::onAboutToBeDestroyed(Handler handler) {
    impl_->aboutToBeDestroyed.push_back(std::move(handler));
}

void Window::onClicked(std::string_view control, Handler handler) {
    auto* button = impl_->control<QAbstractButton>(control);
    QObject::connect(button, &QAbstractButton::clicked, impl_->relay,
                     [handler = std::move(handler)] { handler(); });
}

void Window::onMousePressed(std::string_view control, MouseButton button, Handler handler) {
    impl_->relay->bindPress(impl_->control<QWidget>(control), button, std::move(handler));
}

void Window::onMenuItemChosen(std::string_view itemText, Handler handler) {
    const QString text = toQString(itemText);
    const auto actions = impl_->root->findChildren<QAction*>();
    const auto found = std::find_if(actions.begin(), actions.end(),
                                    [&](QAction* action) { return action->text() == text; });
    if (found == actions.end()) {
        qFatal("the window %s has no menu item %s", impl_->name.c_str(), qUtf8Printable(text));
    }
    QObject::connect(*found, &QAction::triggered, impl_->relay,
                     [handler = std::move(handler)] { handler(); });
}

void Window::onKeyPressed(std::string_view control, Key key, Handler handler) {
    WindowWatcher::instance();
    impl_->relay->bindKey(impl_->control<QWidget>(control), key, std::move(handler));
}

void makeFocusHome(Window& window, std::string_view control) {
    WindowWatcher::instance();
    auto* home = window.impl().control<QWidget>(control);
    home->setFocusPolicy(Qt::StrongFocus);
    window.impl().focusHome = home;
    home->setFocus(Qt::OtherFocusReason);
    // Without a window manager nobody else makes the new window the one that gets the keys.
    afterFirstPaint(window, [] { returnFocusHome(true); });
}

Window* findWindow(std::string_view name) {
    const auto& windows = liveWindows();
    const auto found = std::find_if(windows.rbegin(), windows.rend(),
                                    [&](Window* window) { return window->name() == name; });
    return found == windows.rend() ? nullptr : *found;
}

void showStartWindow(Window& window) {
    window.impl().isStartWindow = true;
    startWindow = &window;
    startWindowDestroyed = false;
    window.impl().runCreated();
    if (window.exists()) {
        window.impl().root->show();
    }
}

void runMessageLoop() {
    if (!startWindowDestroyed) {
        QApplication::exec();
    }
}

bool showWindowModal(Window& window) {
    window.impl().runCreated();
    if (!window.exists()) {
        return false;
    }
    QWidget* root = window.impl().root;
    // Transient for the card: the window manager keeps the dialog above it and with it.
    if (QWidget* card = startWidget(); card != nullptr && card != root) {
        root->setParent(card, root->windowFlags());
    }
    if (auto* dialog = qobject_cast<QDialog*>(root)) {
        dialog->exec();
    } else {
        root->setWindowModality(Qt::ApplicationModal);
        root->show();
        QEventLoop loop;
        window.impl().modalLoop = &loop;
        loop.exec();
        window.impl().modalLoop = nullptr;
    }
    // The window was destroyed; its widgets go now, outside their own event handlers.
    delete window.impl().root.data();
    return true;
}

void destroyWindow(Window& window) {
    Window::Impl& impl = window.impl();
    if (!impl.alive || impl.destroying) {
        return;
    }
    impl.destroying = true;
    for (const Handler& handler : impl.aboutToBeDestroyed) {
        handler();
    }
    impl.alive = false;
    auto& windows = liveWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), &window), windows.end());

    QWidget* root = impl.root;
    if (root != nullptr) {
        root->hide();
        if (auto* dialog = qobject_cast<QDialog*>(root)) {
            dialog->done(0);
        }
        if (impl.modalLoop != nullptr) {
            impl.modalLoop->quit();
        }
        // The widgets may be inside one of their own handlers now: let them go once it returns.
        root->deleteLater();
    }
    if (impl.isStartWindow) {
        startWindowDestroyed = true;
        QCoreApplication::quit();
    }
}

void Window::Impl::runCreated() {
    for (const Handler& handler : created) {
        if (!alive) {
            return;
        }
        handler();
    }
}

}  // namespace toolkit
