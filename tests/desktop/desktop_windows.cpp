/*
 * Puts the program's windows on the screen together and measures whether their captions fit. The
 * constructor writes a contact file, then builds and shows one window for each of names(). Tests
 * look a window up by its name and pass it to controlsOf, while cutCaptions takes that path for
 * every window and has fits measure each control. The destructor closes the windows, then the
 * record engine, and removes the file last.
 */
#include "tests/desktop/desktop_windows.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "app/main_window.h"
#include "contacts/record_engine.h"
#include "dialogs/help_window.h"

namespace desktoptest {

// Tests compare the card's labels with these fields by index, so their order matters.
support::Contact shownContact() {
    return {"张三丰", "掌门", "武当派", "湖北十堰", "10001", "010-12345678", "zs@example.cn"};
}

QStringList AllWindows::names() {
    return {"MainWindow",  "RecordEditorWindow", "SearchWindow",      "HelpWindow",
            "AboutWindow", "SyncSetupWindow",    "SyncConflictWindow"};
}

AllWindows::AllWindows() {
    support::writeContactFile({shownContact()});
    for (const QString& name : names()) {
        auto window = std::make_unique<toolkit::Window>(name.toStdString());
        // Only the main window goes through the program's own start, which needs the contact file
        // written above. The others are just shown, so no modal dialog holds up the constructor.
        if (name == QLatin1String("MainWindow")) {
            app::bindMainWindow(*window);
            toolkit::showStartWindow(*window);
        } else {
            window->widget()->show();
        }
        // A late window only gives a warning, and the test goes on to its own checks.
        if (!QTest::qWaitForWindowExposed(window->widget())) {
            qWarning("%s was not exposed in time", qPrintable(name));
        }
        windows_.push_back(std::move(window));
        if (name == QLatin1String("HelpWindow")) {
            dialogs::fillHelpText();  // what the window's created event does
        }
    }
}

AllWindows::~AllWindows() {
    // Closes the windows last to first, the main window at the end; a vector's own destruction
    // promises no order.
    while (!windows_.empty()) {
        windows_.pop_back();
    }
    contacts::recordEngine().closeFile();
    support::removeContactFile();
}

// Gives null for a name that is not in names().
QWidget* AllWindows::widget(const QString& name) const {
    for (const auto& window : windows_) {
        if (QString::fromStdString(window->name()) == name) {
            return window->widget();
        }
    }
    return nullptr;
}

QList<QWidget*> controlsOf(QWidget* window) {
    QList<QWidget*> controls;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QLabel*>(child) || qobject_cast<QLineEdit*>(child) ||
                             qobject_cast<QPlainTextEdit*>(child) ||
                             qobject_cast<QAbstractButton*>(child);
        // Names beginning with qt_ belong to Qt's inner widgets, such as the line edit inside a
        // spin box.
        if (control && !child->objectName().isEmpty() &&
            !child->objectName().startsWith(QLatin1String("qt_"))) {
            controls << child;
        }
    }
    return controls;
}

namespace {

// A plain text edit has no caption here and gives an empty string, which fits accepts.
QString captionOf(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    if (auto* box = qobject_cast<QLineEdit*>(control)) {
        return box->text();
    }
    return {};
}

}  // namespace

bool fits(QWidget* control, QString* why) {
    const QString caption = captionOf(control);
    if (caption.isEmpty() || caption.contains(QLatin1Char('\n'))) {
        return true;
    }
    const QFontMetrics metrics(control->font());
    // A button whose text is 40 pixels wide needs 48.
    const int frame = qobject_cast<QAbstractButton*>(control) ? 8 : 0;
    // The ampersand marks a shortcut key and is not drawn, so it must not add to the width. It is
    // removed from a copy, as the message quotes the caption unchanged.
    const QString shown = QString(caption).remove(QLatin1Char('&'));
    // Width as laid out; height as inked: the layouts' rows are as tall as the glyphs, not as
    // the face's line spacing.
    const QSize needed(metrics.horizontalAdvance(shown) + frame,
                       metrics.tightBoundingRect(shown).height());
    const QSize room = control->contentsRect().size();
    *why = QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
               .arg(control->objectName(), caption)
               .arg(needed.width())
               .arg(needed.height())
               .arg(room.width())
               .arg(room.height());
    return needed.width() <= room.width() && needed.height() <= room.height();
}

QStringList cutCaptions(const AllWindows& windows) {
    QStringList cut;
    for (const QString& name : AllWindows::names()) {
        for (QWidget* control : controlsOf(windows.widget(name))) {
            QString why;
            if (!fits(control, &why)) {
                cut << name + QLatin1Char('.') + why;
            }
        }
    }
    return cut;
}

}  // namespace desktoptest
