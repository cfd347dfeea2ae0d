/*
 * Gives a toolkit window its life on top of Qt: a layout becomes a widget tree, handlers are bound
 * to its controls by name, and the window is shown as the start window or modally until
 * destroyWindow ends it. Clicks and menu choices are plain signal connections, while mouse
 * presses, keys and closing pass through an EventRelay owned by the root widget. Closing, a
 * finished dialog and the destructor meet in destroyWindow. The live window list and the start
 * window are file-wide state without a lock, so use this from the GUI thread. Bind handlers before
 * showing, because showing begins by running the created handlers.
 */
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

// Holds windows in order of creation; destroyWindow takes them out, so an entry is a window that
// still exists.
std::vector<Window*>& liveWindows() {
    static std::vector<Window*> windows;
    return windows;
}

bool startWindowDestroyed = false;
Window* startWindow = nullptr;

}  // namespace

Window* currentStartWindow() {
    return startWindow;
}

// Also nullptr once the start window is destroyed: startWindow may still point to the object, but
// widget() gives nothing for a dead window.
QWidget* startWidget() {
    return startWindow != nullptr ? startWindow->widget() : nullptr;
}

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

    // One handler per control and button: binding the same pair again replaces the earlier
    // handler. Installing the same filter twice is harmless, as Qt keeps one entry for it.
    void bindPress(QWidget* control, MouseButton button, Handler handler) {
        control->installEventFilter(this);
        presses_[{control, button}] = std::move(handler);
    }

    void bindKey(QWidget* control, Key key, Handler handler) {
        control->installEventFilter(this);
        keys_[{control, key}] = std::move(handler);
    }

    // Returning true ends the event here, so a bound press or key does not reach the control's own
    // handling; unbound ones pass on to it.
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
        // A repeat that runKeyBinding declines still counts as taken, so the control does not act
        // on it either.
        runKeyBinding(event, this, handler);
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
    // The relay dies with the root, and the connections that use it as their context end with it.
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

// Destroying a window that still exists runs its last handlers first. The root is a QPointer, so
// if Qt has already deleted the widgets the delete below gets nullptr and does nothing.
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

// Unlike press and key bindings, these add up: two handlers on one button both run, in the order
// they were bound.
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
    // The text must match exactly, mnemonic mark included: an action with the text "&Open" is not
    // found as "Open".
    const auto found = std::find_if(actions.begin(), actions.end(),
                                    [&](QAction* action) { return action->text() == text; });
    if (found == actions.end()) {
        qFatal("the window %s has no menu item %s", impl_->name.c_str(), qUtf8Printable(text));
    }
    QObject::connect(*found, &QAction::triggered, impl_->relay,
                     [handler = std::move(handler)] { handler(); });
}

void Window::onKeyPressed(std::string_view control, Key key, Handler handler) {
    watchKeys();
    impl_->relay->bindKey(impl_->control<QWidget>(control), key, std::move(handler));
}

// Searches from the newest window back, so of two live windows with one name the later one is
// returned.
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
    // The start window is recorded before this, so a dialog opened by a created handler can
    // already be parented to it. A handler may also destroy the window, hence the check before
    // showing.
    window.impl().runCreated();
    if (window.exists()) {
        window.impl().root->show();
    }
}

void runMessageLoop() {
    // The created handlers may have destroyed the start window already. A quit() before exec() has
    // no effect, so entering the loop then would leave it without that signal to end.
    if (!startWindowDestroyed) {
        QApplication::exec();
    }
}

// Blocks until the window is destroyed. Returns false if a created handler destroyed it, in which
// case it was never shown here.
bool showWindowModal(Window& window) {
    window.impl().runCreated();
    if (!window.exists()) {
        return false;
    }
    QWidget* root = window.impl().root;
    // Transient for the card: the window manager keeps the dialog above it and with it.
    if (QWidget* card = startWidget(); card != nullptr && card != root) {
        // The flags are passed along because setParent without them would turn the window into a
        // plain child inside the card.
        root->setParent(card, root->windowFlags());
    }
    if (auto* dialog = qobject_cast<QDialog*>(root)) {
        dialog->exec();
    } else {
        root->setWindowModality(Qt::ApplicationModal);
        root->show();
        QEventLoop loop;
        // Lets destroyWindow end this loop; the loop is a local, so the pointer is cleared as soon
        // as exec() returns.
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
    // A second call does nothing, whether it comes from one of the handlers below (destroying) or
    // from the finished signal that done() emits (alive is false by then).
    if (!impl.alive || impl.destroying) {
        return;
    }
    impl.destroying = true;
    // The window is still alive here, so these handlers can find it by name and read its controls.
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
            // Ends the exec() in showWindowModal; a root that is not a dialog is released through
            // modalLoop instead.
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

// Checks before each handler: if the second of three destroys the window, the third is not run.
void Window::Impl::runCreated() {
    for (const Handler& handler : created) {
        if (!alive) {
            return;
        }
        handler();
    }
}

}  // namespace toolkit
