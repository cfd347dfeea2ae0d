// Where the program's windows open: the card at a fixed spot of the primary screen, every other
// window over the card and on the card's screen. The arithmetic is on rectangles alone, so that it
// can be checked for any arrangement of screens.
#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace toolkit {

// Where the card opens, from the top-left of the primary screen's available area.
inline constexpr QPoint cardOffset(50, 50);

// The index of the screen that holds the most of `frame`, or of the first screen when it touches
// none; -1 when there are no screens.
int screenHolding(const QRect& frame, const QList<QRect>& screens);

// The top-left at which a frame of `size` lies whole within `area`, moved as little as possible
// from `wanted`; a frame larger than the area keeps its top-left inside it.
QPoint keptWithin(QPoint wanted, QSize size, const QRect& area);

// A window's frame position when it opens over the card: the card's top-left, kept within the
// available area of the card's screen.
QPoint positionOverCard(const QRect& cardFrame, QSize frame, const QRect& area);

// Just below the card when the area has room for the whole frame there, else just right of it,
// else nothing.
std::optional<QPoint> positionBesideCard(const QRect& cardFrame, QSize frame, const QRect& area);

// The card while it shows, else nullptr: the one window of a layout that shows without being
// modal (showStartWindow); every other runs modally over it.
QWidget* cardWidget();

// The available area of the card's screen, or of the primary screen when no card shows.
QRect cardScreenArea();

// The frame a window will have around `window`: the one the window system reports once it is
// known, else an allowance for a title bar and borders (none for a frameless window).
QMargins expectedFrame(const QWidget* window);

// Moves a window being built from a layout to where it opens: over the card, or, while no card
// shows, to the card's spot. It becomes the card should it show without being modal.
void placeNewWindow(QWidget* window);

}  // namespace toolkit
