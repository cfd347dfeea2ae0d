// The controls that hold a choice, a number or a state: combo boxes, spin boxes, check boxes and
// radio buttons; and what every control has: being enabled, shown, and an edit box's hint.
#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QSpinBox>

#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {
namespace {

// Refuses to close a disabled window. Installed after the window's own relay, so it is asked
// first: the relay would destroy the window under the work that disabled it.
class CloseGuard : public QObject {
  public:
    explicit CloseGuard(QWidget* root) : QObject(root), root_(root) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == root_ && event->type() == QEvent::Close && !root_->isEnabled()) {
            event->ignore();
            return true;
        }
        return false;
    }

  private:
    QWidget* root_;
};

void guardClosing(QWidget* root) {
    static constexpr const char* guarded = "lingkabuCloseGuarded";
    if (!root->property(guarded).toBool()) {
        root->setProperty(guarded, true);
        root->installEventFilter(new CloseGuard(root));
    }
}

}  // namespace

void setChoices(Window& window, std::string_view control, const std::vector<std::string>& items) {
    auto* box = window.impl().control<QComboBox>(control);
    box->clear();
    for (const std::string& item : items) {
        box->addItem(toQString(item));
    }
    box->setCurrentIndex(-1);
}

int getChoice(const Window& window, std::string_view control) {
    return window.impl().control<QComboBox>(control)->currentIndex();
}

void setChoice(Window& window, std::string_view control, int index) {
    window.impl().control<QComboBox>(control)->setCurrentIndex(index);
}

int getNumber(const Window& window, std::string_view control) {
    auto* box = window.impl().control<QSpinBox>(control);
    box->interpretText();  // what is typed counts before the box loses the focus
    return box->value();
}

void setNumber(Window& window, std::string_view control, int value) {
    window.impl().control<QSpinBox>(control)->setValue(value);
}

bool isChecked(const Window& window, std::string_view control) {
    return window.impl().control<QAbstractButton>(control)->isChecked();
}

void setChecked(Window& window, std::string_view control, bool checked) {
    window.impl().control<QAbstractButton>(control)->setChecked(checked);
}

void setEnabled(Window& window, std::string_view control, bool enabled) {
    auto* widget = window.impl().control<QWidget>(control);
    if (widget == window.impl().root) {
        guardClosing(widget);
    }
    widget->setEnabled(enabled);
}

void setVisible(Window& window, std::string_view control, bool visible) {
    window.impl().control<QWidget>(control)->setVisible(visible);
}

void setPlaceholder(Window& window, std::string_view control, std::string_view text) {
    window.impl().control<QLineEdit>(control)->setPlaceholderText(toQString(text));
}

}  // namespace toolkit
