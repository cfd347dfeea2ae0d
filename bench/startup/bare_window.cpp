// The floor for the program's start: a bare Qt Widgets program that shows one empty frameless
// window of the card's size and, after its first paint, prints the wall-clock time (as
// first_card does) and ends. With the argument "label" the window shows one Chinese label, so
// that the font database's start is in the floor too.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

class FirstPaint : public QObject {
  public:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                std::printf("%lld\n", now.tv_sec * 1'000'000'000LL + now.tv_nsec);
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

  private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(50, 50, 408, 240);
    QLabel label(QStringLiteral("当前第"), &window);
    label.setVisible(argc > 1 && std::strcmp(argv[1], "label") == 0);
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return QApplication::exec();
}
