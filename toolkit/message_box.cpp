#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

#include "toolkit/placement.h"
#include "toolkit/qt_text.h"
#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {
namespace {

QMessageBox::Icon iconOf(int style) {
    switch (style & styleIconMask) {
        case styleIconStop:
            return QMessageBox::Critical;
        case styleIconQuestion:
            return QMessageBox::Question;
        default:
            return QMessageBox::NoIcon;
    }
}

struct ButtonSet {
    QList<QMessageBox::StandardButton> buttons;
};

ButtonSet buttonsOf(int style) {
    switch (style & styleButtonsMask) {
        case styleYesNo:
            return {{QMessageBox::Yes, QMessageBox::No}};
        default:
            return {{QMessageBox::Ok}};
    }
}

QString captionOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok:
            return QStringLiteral("确定");
        case QMessageBox::Yes:
            return QStringLiteral("是(&Y)");
        case QMessageBox::No:
            return QStringLiteral("否(&N)");
        default:
            return {};
    }
}

int answerOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Yes:
            return answerYes;
        case QMessageBox::No:
            return answerNo;
        default:
            return answerOk;
    }
}

// A message box centred over the window it belongs to. QDialog guesses a 10 × 40 frame when it
// knows of none (no window manager, or a frameless card), which puts the box off centre; and the
// box's own frame is not known before it shows. So the box's inside is centred over the owner's
// inside: under one window manager their title bars are alike. It then stays on the card's screen.
class PlacedMessageBox : public QMessageBox {
  public:
    explicit PlacedMessageBox(QWidget* owner) : QMessageBox(owner) {}

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);  // fixes the box's size
        QWidget* owner = parentWidget();
        if (owner == nullptr) {
            return;
        }
        const QRect client(owner->mapToGlobal(QPoint(0, 0)), owner->size());
        const QPoint centred = client.center() - QPoint(width() / 2, height() / 2);
        // Its whole frame on the card's screen, even when the card reaches past an edge.
        const QMargins frame = expectedFrame(this);
        const QRect area =
            cardWidget() != nullptr ? cardScreenArea() : screen()->availableGeometry();
        const QPoint kept =
            keptWithin(centred - QPoint(frame.left(), frame.top()), size().grownBy(frame), area);
        setGeometry(QRect(kept + QPoint(frame.left(), frame.top()), size()));
    }
};

// The font size the layouts fix for their windows.
constexpr int layoutFontPixels = 12;

// A box is at least this wide, so that a window manager's title bar has room for its title
// beside the close button whatever the title font; QMessageBox fixes its own size from its layout.
constexpr int minimumBoxWidth = 220;

void widenToMinimum(QMessageBox& box) {
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(minimumBoxWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

// Over the window it belongs to, and kept above it and with it by the window manager.
void prepareBox(QMessageBox& box, std::string_view message, std::optional<std::string_view> title) {
    box.setWindowFlags(dialogFlags);
    box.setObjectName(QStringLiteral("messageBox"));
    QFont font = box.font();
    font.setPixelSize(layoutFontPixels);
    box.setFont(font);
    box.setTextFormat(Qt::PlainText);  // a message may quote a record's text
    box.setText(toQString(message));
    box.setWindowTitle(toQString(title.value_or(defaultMessageTitle)));
}

// How long after a notice shows an activation of it is the window system's, not the person's.
constexpr qint64 handBackMilliseconds = 1000;

// Gives the keys back to the window that had them when the notice showed, should the window
// system make the notice active all the same (some do whatever the notice asks).
class FocusHandBack : public QObject {
  public:
    explicit FocusHandBack(QWidget* notice)
        : QObject(notice),
          window_(QApplication::activeWindow()),
          focus_(QApplication::focusWidget()) {
        clock_.start();
        notice->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && clock_.elapsed() < handBackMilliseconds &&
            window_ != nullptr && window_->isVisible()) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (window_ != nullptr) {
                        window_->activateWindow();
                    }
                    if (focus_ != nullptr) {
                        focus_->setFocus(Qt::ActiveWindowFocusReason);
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

  private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
    QElapsedTimer clock_;
};

// The notice showing, if any.
QPointer<QMessageBox>& notice() {
    static QPointer<QMessageBox> shown;
    return shown;
}

}  // namespace

void showNotice(std::string_view message) {
    if (QMessageBox* shown = notice(); shown != nullptr && shown->isVisible()) {
        shown->setText(toQString(message));
        shown->adjustSize();
        return;
    }
    QWidget* start = startWidget();
    if (start == nullptr || !start->isVisible()) {
        return;
    }
    // A child of the card's: it goes with it, and stays above it.
    auto* box = new PlacedMessageBox(start);
    prepareBox(*box, message, std::nullopt);
    box->setObjectName(QStringLiteral("noticeBox"));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->addButton(QMessageBox::Ok)->setText(captionOf(QMessageBox::Ok));
    widenToMinimum(*box);
    notice() = box;
    new FocusHandBack(box);
    box->show();
}

bool noticeShown() {
    return notice() != nullptr && notice()->isVisible();
}

int messageBox(std::string_view message, int style, std::optional<std::string_view> title) {
    PlacedMessageBox box(ownerWindow());
    prepareBox(box, message, title);
    box.setIcon(iconOf(style));

    const ButtonSet set = buttonsOf(style);
    for (QMessageBox::StandardButton button : set.buttons) {
        box.addButton(button)->setText(captionOf(button));
    }
    const int defaultIndex = (style & styleDefaultSecond) != 0 ? 1 : 0;
    box.setDefaultButton(set.buttons.value(defaultIndex, set.buttons.front()));

    widenToMinimum(box);
    box.exec();
    auto* clicked = box.clickedButton();
    if (clicked == nullptr) {
        return answerOf(set.buttons.size() == 1 ? set.buttons.front() : QMessageBox::No);
    }
    return answerOf(box.standardButton(clicked));
}

int choiceBox(std::string_view message, const std::vector<std::string>& captions,
              std::optional<std::string_view> title) {
    PlacedMessageBox box(ownerWindow());
    prepareBox(box, message, title);
    box.setIcon(QMessageBox::Question);
    std::vector<QPushButton*> buttons;
    for (const std::string& caption : captions) {
        buttons.push_back(box.addButton(toQString(caption), QMessageBox::ActionRole));
    }
    if (!buttons.empty()) {
        // Enter, Escape and the close button all leave things as they are.
        box.setDefaultButton(buttons.back());
        box.setEscapeButton(buttons.back());
    }
    widenToMinimum(box);
    box.exec();
    const auto pressed = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return pressed == buttons.end() ? static_cast<int>(captions.size()) - 1
                                    : static_cast<int>(pressed - buttons.begin());
}

}  // namespace toolkit
