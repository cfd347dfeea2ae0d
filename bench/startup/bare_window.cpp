// The floor for the program's start: a bare Qt Widgets program that shows one empty frameless
// window of the card's size and, after its first paint, prints the wall-clock time (as
// first_card does) and ends. With the argument "label" the window shows one Chinese label, so
// that the font database's start is in the floor too.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "bench/startup/first_paint.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(50, 50, 408, 240);
    QLabel label(QStringLiteral("当前第"), &window);
    label.setVisible(argc > 1 && std::strcmp(argv[1], "label") == 0);
    FirstPaint firstPaint([] { std::_Exit(0); });
    window.installEventFilter(&firstPaint);
    window.show();
    return QApplication::exec();
}
