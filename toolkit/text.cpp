#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {

std::string getText(const Window& window, std::string_view control) {
    auto* widget = window.impl().control<QWidget>(control);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) {
        return toUtf8(box->text());
    }
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
        return toUtf8(box->toPlainText());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return toUtf8(button->text());
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return toUtf8(label->text());
    }
    return toUtf8(widget->windowTitle());
}

void setText(Window& window, std::string_view control, std::string_view text) {
    auto* widget = window.impl().control<QWidget>(control);
    const QString value = toQString(text);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) {
        box->setText(value);
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
        box->setPlainText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(value);
    } else {
        widget->setWindowTitle(value);
    }
}

void setWindowText(Window& window, std::string_view text) {
    window.impl().root->setWindowTitle(toQString(text));
}

}  // namespace toolkit
