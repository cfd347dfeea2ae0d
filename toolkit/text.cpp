#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include "toolkit/toolkit.h"
#include "toolkit/widgets.h"
#include "toolkit/window_internal.h"

namespace toolkit {

namespace {

// The last edit box read, with its content as UTF-8 while that is unchanged: a search condition
// reads the same box once per record, and the box tells when its text changes.
struct LastBoxRead {
    QPointer<QLineEdit> box;
    QMetaObject::Connection watch;
    std::string utf8;
    bool fresh = false;
};

// A one-line box keeps pasted line breaks and control characters in its text but shows them as
// spaces: what the user sees is what is stored. CR LF was one break, so it is one space.
QString shownText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : text) {
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != u'\t') || code == 0x2028 || code == 0x2029) {
            c = u' ';
        }
    }
    return text;
}

std::string boxText(QLineEdit* box) {
    static LastBoxRead last;
    if (last.box != box) {
        QObject::disconnect(last.watch);
        last.box = box;
        last.watch = QObject::connect(box, &QLineEdit::textChanged, [] { last.fresh = false; });
        last.fresh = false;
    }
    if (!last.fresh) {
        last.utf8 = toUtf8(shownText(box->text()));
        last.fresh = true;
    }
    return last.utf8;
}

}  // namespace

std::string getText(const Window& window, std::string_view control) {
    auto* widget = window.impl().control<QWidget>(control);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) {
        return boxText(box);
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
    } else if (auto* fitting = qobject_cast<FittingLabel*>(widget)) {
        fitting->setFittedText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(value);
    } else {
        widget->setWindowTitle(value);
    }
}

void setFocus(Window& window, std::string_view control, bool selectAll) {
    auto* widget = window.impl().control<QWidget>(control);
    widget->setFocus(Qt::OtherFocusReason);
    if (auto* box = qobject_cast<QLineEdit*>(widget); box != nullptr && selectAll) {
        box->selectAll();
    }
}

void setWindowText(Window& window, std::string_view text) {
    window.impl().root->setWindowTitle(toQString(text));
}

}  // namespace toolkit
