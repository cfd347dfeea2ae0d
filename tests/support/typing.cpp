/*
 * Sends a text to a widget one QChar at a time, choosing the kind of key event by the character.
 */
#include "tests/support/typing.h"

#include <QTest>

namespace support {

void typeText(QWidget* target, const QString& text) {
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80 && ch.isPrint()) {
            QTest::keyClick(target, ch.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
}

}  // namespace support
