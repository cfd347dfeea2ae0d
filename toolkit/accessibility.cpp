// What screen readers are told of the program's own controls: a caption that takes presses is a
// button, the about window's link a link, and the card's place for the keys says the card.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMouseEvent>

#include "toolkit/qt_text.h"
#include "toolkit/toolkit.h"
#include "toolkit/widgets.h"
#include "toolkit/window_internal.h"

namespace toolkit {
namespace {

// Marks a caption exposeAsButton made a button.
constexpr const char* buttonProperty = "lingkabuButton";

// The action of a link, as screen readers name it.
const QString activateAction = QStringLiteral("activate");

// A left press and its release on the middle of the control, as the mouse would give them.
// Posted: the press may end the program, and the screen reader's call must be answered first.
void postLeftPress(QWidget* control) {
    const QPointF middle = QRectF(control->rect()).center();
    const QPointF global = control->mapToGlobal(middle);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QCoreApplication::postEvent(
            control, new QMouseEvent(type, middle, global, Qt::LeftButton, held, Qt::NoModifier));
    }
}

class CaptionButton : public QAccessibleWidget {
  public:
    explicit CaptionButton(QWidget* caption) : QAccessibleWidget(caption, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            postLeftPress(widget());
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

class Link : public QAccessibleWidget {
  public:
    explicit Link(HyperlinkBox* link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override {
        const auto* link = static_cast<HyperlinkBox*>(widget());
        switch (kind) {
            case QAccessible::Name:
                return link->accessibleName().isEmpty() ? link->text() : link->accessibleName();
            case QAccessible::Description:
            case QAccessible::Value:
                return link->target();
            default:
                return QAccessibleWidget::text(kind);
        }
    }
    QStringList actionNames() const override { return {activateAction, setFocusAction()}; }
    void doAction(const QString& action) override {
        if (action == activateAction) {
            static_cast<HyperlinkBox*>(widget())->openTarget();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        return action == activateAction ? QStringList{QStringLiteral("Return")} : QStringList{};
    }
};

QAccessibleInterface* accessibleKind(const QString& /*className*/, QObject* object) {
    if (auto* link = qobject_cast<HyperlinkBox*>(object)) {
        return new Link(link);
    }
    if (object->isWidgetType() && object->property(buttonProperty).toBool()) {
        return new CaptionButton(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

void installAccessibleKinds() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(accessibleKind);
        installed = true;
    }
}

void exposeAsButton(Window& window, std::string_view control) {
    auto* caption = window.impl().control<QLabel>(control);
    caption->setFocusPolicy(Qt::NoFocus);
    if (caption->accessibleName().isEmpty()) {
        caption->setAccessibleName(caption->text());
    }
    caption->setProperty(buttonProperty, true);
    // Qt made the caption's answer as a label already, when its layout named it: made anew.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(caption);
    if (made != nullptr && made->role() != QAccessible::Button) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void setSpokenText(Window& window, std::string_view control, std::string_view text) {
    auto* widget = window.impl().control<QWidget>(control);
    const QString spoken = toQString(text);
    if (widget->accessibleName() == spoken) {
        // The same card again (首记录 on the first): said again all the same.
        QAccessibleEvent event(widget, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
        return;
    }
    widget->setAccessibleName(spoken);  // which tells the change
}

}  // namespace toolkit
