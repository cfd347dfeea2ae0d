// The real program's start, up to the first paint of MainWindow: it prints the wall-clock time
// of that moment (CLOCK_REALTIME, nanoseconds) and ends. Run it from a directory that holds the
// executable and a "ming.edb".
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>

#include "app/main_window.h"
#include "toolkit/toolkit.h"

namespace {

long long nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Once the first paint of the card has run, report and end.
class FirstPaint : public QObject {
  public:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Queued, so that it runs after the whole window, children included, is painted.
            QTimer::singleShot(0, [] {
                std::printf("%lld\n", nowNanoseconds());
                std::fflush(stdout);
                toolkit::endProgram(0);
            });
        }
        return false;
    }

  private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    toolkit::Application application(argc, argv);
    toolkit::Window card(app::mainWindowName);
    app::bindMainWindow(card);
    FirstPaint firstPaint;
    card.widget()->installEventFilter(&firstPaint);
    toolkit::showStartWindow(card);
    toolkit::runMessageLoop();
    return 0;
}
