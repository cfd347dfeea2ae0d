// The floor for first_answer: a bare Qt Widgets window of the card's size with one Chinese
// label. At its first paint it prints the wall-clock time and queues a left click on the window;
// the click sets the label to "2", and once that has been painted it prints the time again and
// ends.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

#include "bench/startup/first_paint.h"

namespace {

class Window : public QWidget {
  public:
    Window() : QWidget(nullptr, Qt::FramelessWindowHint), label_(QStringLiteral("当前第"), this) {
        setGeometry(50, 50, 408, 240);
        label_.installEventFilter(this);
    }

  protected:
    void mousePressEvent(QMouseEvent* /*event*/) override { label_.setText(QStringLiteral("2")); }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        if (!painted_) {
            painted_ = true;
            QTimer::singleShot(0, [this] {
                printWallClock();
                const QPointF at(width() / 2.0, height() / 2.0);
                for (const QEvent::Type type :
                     {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                    QCoreApplication::postEvent(
                        this, new QMouseEvent(
                                  type, at, mapToGlobal(at), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier));
                }
            });
        } else if (label_.text() == QStringLiteral("2")) {
            QTimer::singleShot(0, [] {
                printWallClock();
                std::_Exit(0);
            });
        }
        return false;
    }

  private:
    QLabel label_;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Window window;
    window.show();
    return QApplication::exec();
}
