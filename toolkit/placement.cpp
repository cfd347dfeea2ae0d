/*
 * Decides where the toolkit's windows open, relative to one remembered window, the card.
 * placeNewWindow gives each window a spotter that records it as the card if it shows without being
 * modal; later windows read that shared pointer through cardWidget and cardScreenArea. The pure
 * rectangle functions then turn the card's frame, the new window's expected frame and the screen's
 * available area into a position, which is applied with move. When no card shows, the primary
 * screen's area serves instead.
 */
#include "toolkit/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// The QPointer turns null by itself when the card's widget is deleted, so a destroyed card is
// never handed out.
QPointer<QWidget>& rememberedCard() {
    static QPointer<QWidget> card;
    return card;
}

// Notes the window as the card when it shows without being modal.
class CardSpotter : public QObject {
  public:
    // The window is the parent and deletes the spotter with itself, so nobody has to keep the
    // pointer.
    explicit CardSpotter(QWidget* window) : QObject(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !static_cast<QWidget*>(watched)->isModal()) {
            rememberedCard() = static_cast<QWidget*>(watched);
        }
        // Only observes: returning false lets the window handle its show event as usual.
        return false;
    }
};

// A window manager's frame is known only once the window shows; until then, room for a common
// title bar and thin borders, so that a window near the screen's edge keeps its frame on it too.
constexpr QMargins frameAllowance(4, 32, 4, 4);

// With the allowance, a 400 by 300 window counts as 408 by 336.
QSize withFrame(const QWidget* window) {
    const QMargins frame = expectedFrame(window);
    return window->size().grownBy(frame);
}

QRect primaryArea() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? primary->availableGeometry() : QRect();
}

// The available area of the screen that holds the most of the window.
QRect screenAreaOf(const QWidget* window) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> geometries;
    for (const QScreen* screen : screens) {
        geometries.append(screen->geometry());
    }
    // The choice uses full screen geometries, the result the available area, so `geometries` must
    // keep the order of `screens` for the index to fit both.
    const int holding = screenHolding(window->frameGeometry(), geometries);
    return holding >= 0 ? screens.at(holding)->availableGeometry() : primaryArea();
}

}  // namespace

int screenHolding(const QRect& frame, const QList<QRect>& screens) {
    int best = screens.isEmpty() ? -1 : 0;
    qint64 bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect common = screens.at(i).intersected(frame);
        // 64-bit, so that the product of two int sides cannot overflow. On a tie the earlier
        // screen stays, as only a larger area replaces it.
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

QPoint keptWithin(QPoint wanted, QSize size, const QRect& area) {
    // QRect's right() is the last column inside, hence the + 1: in an area 1920 wide from 0, a
    // frame 400 wide wanted at 1700 goes to 1520. The outer max comes last, so for a frame that is
    // too large the left edge wins.
    const int x = std::max(area.left(), std::min(wanted.x(), area.right() + 1 - size.width()));
    const int y = std::max(area.top(), std::min(wanted.y(), area.bottom() + 1 - size.height()));
    return {x, y};
}

QPoint positionOverCard(const QRect& cardFrame, QSize frame, const QRect& area) {
    return keptWithin(cardFrame.topLeft(), frame, area);
}

std::optional<QPoint> positionBesideCard(const QRect& cardFrame, QSize frame, const QRect& area) {
    const QPoint below(cardFrame.left(), cardFrame.bottom() + 1);
    // Height is checked from the card's lower edge but width against the whole area, because
    // keptWithin may still slide the frame sideways. It cannot move it up over the card, as the
    // vertical fit is already proven. The case to the right mirrors this.
    if (frame.width() <= area.width() && below.y() >= area.top() &&
        below.y() + frame.height() <= area.bottom() + 1) {
        return keptWithin(below, frame, area);
    }
    const QPoint right(cardFrame.right() + 1, cardFrame.top());
    if (frame.height() <= area.height() && right.x() >= area.left() &&
        right.x() + frame.width() <= area.right() + 1) {
        return keptWithin(right, frame, area);
    }
    return std::nullopt;
}

QWidget* cardWidget() {
    QWidget* card = rememberedCard();
    // A hidden card stays remembered but does not count until it shows again.
    return card != nullptr && card->isVisible() ? card : nullptr;
}

QRect cardScreenArea() {
    const QWidget* card = cardWidget();
    return card != nullptr ? screenAreaOf(card) : primaryArea();
}

QMargins expectedFrame(const QWidget* window) {
    if (window->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        return {};
    }
    if (const QWindow* handle = window->windowHandle(); handle != nullptr && window->isVisible()) {
        // Null margins mean nothing has been reported yet, so the allowance still applies.
        if (const QMargins known = handle->frameMargins(); !known.isNull()) {
            return known;
        }
    }
    return frameAllowance;
}

void placeNewWindow(QWidget* window) {
    new CardSpotter(window);
    const QWidget* card = cardWidget();
    if (card == nullptr || card == window) {
        // The primary screen's own corner: the virtual desktop's may lie between two monitors.
        window->move(primaryArea().topLeft() + cardOffset);
        return;
    }
    // For a top-level window move() sets the corner of the frame, not of the content, so the
    // computed frame position goes in unchanged.
    window->move(positionOverCard(card->frameGeometry(), withFrame(window), cardScreenArea()));
}

void placeBesideStartWindow(Window& window) {
    QWidget* root = window.widget();
    const QWidget* card = cardWidget();
    if (root == nullptr || card == nullptr || card == root) {
        return;
    }
    // With no room on either side the window stays where placeNewWindow put it.
    if (const std::optional<QPoint> beside =
            positionBesideCard(card->frameGeometry(), withFrame(root), cardScreenArea())) {
        root->move(*beside);
    }
}

}  // namespace toolkit
