// Where the windows the card opens stand, seen as the user opens them from its menu.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <memory>

class QWidget;

namespace support {

struct StartedCard;

// The card of one contact, 张三, started before each test of this folder and finished after it.
class CardOnScreen {
  public:
    CardOnScreen();
    ~CardOnScreen();
    // True once the card shows.
    bool start();
    // True when no window is left over.
    bool finish();
    QWidget* card() const;

  private:
    std::unique_ptr<StartedCard> started_;
};

struct Opened {
    QPoint position;  // the frame's top-left, as the window was moved
    QRect frame;
};

// The card's menu items whose windows open over it; 查找记录 opens beside it.
inline constexpr const char* windowsOverCard[] = {"增加记录", "关于"};

// Chooses the item from the card's menu, notes where its window stands and closes it.
Opened openedFromCard(QWidget* card, const QString& item);
// The message box of 上一记录 at the first card, noted and answered.
Opened boundaryMessage(QWidget* card);
// Moves the card as a user drags it.
void moveCard(QWidget* card, QPoint to);

}  // namespace support

namespace support {

// What is wrong with a window that should stand at `wanted`: it must be there, or moved from
// there only toward the area, on an axis where `wanted` would have put it past an edge, and its
// whole frame must lie on the area. Empty when nothing is.
QString misplacement(QPoint wanted, const Opened& opened, const QRect& area);

}  // namespace support
