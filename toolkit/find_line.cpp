/*
 * Lets typing on a window's focus home open a hidden bar with an edit box over it, and routes
 * keys, input-method text and presses while the bar is open. One event filter, installed on the
 * home, the box, the bar and the whole application, does the work, and its open flag decides which
 * branch an event takes. Closed, it looks only at the home's events; open, it takes the box's
 * keys, swallows keys left on the bar, and closes on a press in the same window. The filter object
 * belongs to the window's root, where it is later found again by its object name.
 */
#include "toolkit/find_line.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>

#include "toolkit/window_internal.h"

namespace toolkit {

namespace {

constexpr const char* findLineProperty = "lingkabuFindLine";

// A key that writes text and that no binding of the window takes: Space pages on, so it opens
// nothing, but edits the text once the line is open.
bool opensTheLine(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers =
        event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (modifiers != Qt::NoModifier || event.text().isEmpty() || boundKey(event)) {
        return false;
    }
    // Shift+Space gets this far, since boundKey knows Space only without modifiers; this loop
    // turns it down, along with control characters such as Tab's.
    for (const QChar c : event.text()) {
        if (!c.isPrint() || c.isSpace()) {
            return false;
        }
    }
    return true;
}

bool isMenuKey(const QKeyEvent& event) {
    return event.key() == Qt::Key_Menu ||
           (event.key() == Qt::Key_F10 && event.modifiers() == Qt::ShiftModifier);
}

class FindLine : public QObject {
  public:
    FindLine(QWidget* bar, QLineEdit* box, QWidget* home, FindLineHandlers handlers)
        : bar_(bar), box_(box), home_(home), handlers_(std::move(handlers)) {
        bar_->hide();
        // The focus home takes an input method's text, so that its first pre-edit opens the line.
        home_->setAttribute(Qt::WA_InputMethodEnabled);
        home_->installEventFilter(this);
        box_->installEventFilter(this);
        bar_->installEventFilter(this);
        // A press goes to whichever widget lies under the pointer, so only a filter on the
        // application sees them all.
        qApp->installEventFilter(this);
        QObject::connect(box_, &QLineEdit::textChanged, this, &FindLine::changed);
    }
    ~FindLine() override {
        if (qApp != nullptr) {
            qApp->removeEventFilter(this);
        }
    }

    bool isOpen() const { return open_; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == home_ && !open_) {
            return fromHome(event);
        }
        // The type first: while the box is being destroyed its pointer must not be read as a
        // line edit's.
        if (open_ && event->type() == QEvent::KeyPress && watched == box_) {
            return fromBox(*static_cast<QKeyEvent*>(event));
        }
        // A key the box left unused (Delete at the end of the text) must not reach the card's
        // bindings while the line is open.
        if (watched == bar_ && open_ && event->type() == QEvent::KeyPress) {
            return true;
        }
        // The application filter also sees the press on its way through the native window object,
        // which is no widget and must not be cast to one.
        if (open_ && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            return pressed(static_cast<QWidget*>(watched), *static_cast<QMouseEvent*>(event));
        }
        return false;
    }

  private:
    bool fromHome(QEvent* event) {
        if (event->type() == QEvent::KeyPress) {
            const auto& key = *static_cast<QKeyEvent*>(event);
            if (!opensTheLine(key)) {
                return false;
            }
            // Opening comes first because it empties the box: typing "k" then reports "k" once,
            // where the reverse order would wipe it.
            openLine();
            box_->insert(key.text());
            return true;
        }
        if (event->type() == QEvent::InputMethod) {
            const auto& input = *static_cast<QInputMethodEvent*>(event);
            if (input.preeditString().isEmpty() && input.commitString().isEmpty()) {
                return false;
            }
            openLine();
            // The copy carries the pre-edit and the commit with its replacement range, so the
            // composition begun on the home carries on in the box.
            QInputMethodEvent copy(input.preeditString(), input.attributes());
            copy.setCommitString(input.commitString(), input.replacementStart(),
                                 input.replacementLength());
            QApplication::sendEvent(box_, &copy);
            return true;
        }
        return false;
    }

    bool fromBox(const QKeyEvent& key) {
        // The keypad's Enter carries the keypad modifier; without it that key counts as plain.
        const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
        const bool plain = modifiers == Qt::NoModifier;
        switch (key.key()) {
            case Qt::Key_Down:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (plain) {
                    run(handlers_.next);
                }
                // With a modifier such as Ctrl the key does nothing, but is still kept from the
                // box.
                return true;
            case Qt::Key_Up:
                if (plain) {
                    run(handlers_.previous);
                }
                return true;
            case Qt::Key_F3:
                run(modifiers == Qt::ShiftModifier ? handlers_.previous : handlers_.next);
                return true;
            case Qt::Key_Escape:
                closeLine();
                return true;
            default:
                break;
        }
        if (isMenuKey(key)) {
            closeLine();
            // Sent after closing, so the filter treats it as a key on the closed line, which
            // opensTheLine refuses, and the home handles it.
            QKeyEvent again(key.type(), key.key(), key.modifiers(), key.text());
            QApplication::sendEvent(home_, &again);
            return true;
        }
        return false;
    }

    // A press on the window closes the line, then acts as it would have; one on the bar itself
    // goes to the card beneath it.
    bool pressed(QWidget* target, const QMouseEvent& press) {
        QWidget* window = bar_->window();
        if (target->window() != window) {
            return false;
        }
        const bool onBar = target == bar_ || bar_->isAncestorOf(target);
        closeLine();
        if (!onBar) {
            return false;
        }
        // The position must be the home's own: with the home's corner at (100, 50) on the screen,
        // a press at (130, 60) becomes (30, 10).
        const QPointF at = home_->mapFromGlobal(press.globalPosition());
        QMouseEvent again(press.type(), at, press.globalPosition(), press.button(), press.buttons(),
                          press.modifiers());
        QApplication::sendEvent(home_, &again);
        return true;
    }

    void openLine() {
        open_ = true;
        // Text left from the last opening is cleared silently, so that edited does not hear of an
        // empty text before the first character.
        quiet_ = true;
        box_->clear();
        quiet_ = false;
        bar_->show();
        bar_->raise();
        box_->setFocus(Qt::OtherFocusReason);
    }

    void closeLine() {
        open_ = false;
        bar_->hide();
        // Hiding the focused box would let Qt pass the focus to the next widget in the chain, so
        // the home is named outright.
        home_->setFocus(Qt::OtherFocusReason);
    }

    void changed(const QString& text) {
        if (!quiet_ && open_) {
            // Unlike next and previous, edited is called without a check, so it must be set.
            handlers_.edited(text.toStdString());
        }
    }

    static void run(const Handler& handler) {
        if (handler) {
            handler();
        }
    }

    QPointer<QWidget> bar_;
    QPointer<QLineEdit> box_;
    QPointer<QWidget> home_;
    FindLineHandlers handlers_;
    bool open_ = false;
    bool quiet_ = false;
};

// FindLine has no Q_OBJECT, so findChild cannot tell it from other QObjects by type; the object
// name makes the match.
FindLine* findLineOf(const Window& window) {
    return window.impl().root->findChild<FindLine*>(findLineProperty, Qt::FindDirectChildrenOnly);
}

}  // namespace

void makeFindLine(Window& window, std::string_view bar, std::string_view box,
                  FindLineHandlers handlers) {
    Window::Impl& impl = window.impl();
    auto* line = new FindLine(impl.control<QWidget>(bar), impl.control<QLineEdit>(box),
                              impl.focusHome.data(), std::move(handlers));
    line->setObjectName(findLineProperty);
    // The root owns the line from here and deletes it with the window; findLineOf looks only among
    // the root's direct children.
    line->setParent(impl.root);
}

bool findLineOpen(const Window& window) {
    const FindLine* line = findLineOf(window);
    return line != nullptr && line->isOpen();
}

}  // namespace toolkit
