// Typing into a control key by key, as a user types; QTest::keyClicks cannot type characters
// beyond Latin-1.
#pragma once

#include <QString>

class QWidget;

namespace support {

// Printable ASCII goes as its own key; every other character as a key event carrying it, as a
// keyboard layout, an input method or xdotool delivers it.
void typeText(QWidget* target, const QString& text);

}  // namespace support
