// The moment the start-up benchmarks measure to: once the first paint of the watched window has
// run, children included, it prints the wall-clock time (CLOCK_REALTIME, nanoseconds) and ends
// the process the way it is given.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <ctime>

// The wall-clock time now, in nanoseconds, on a line of its own.
inline void printWallClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("%lld\n", now.tv_sec * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stdout);
}

class FirstPaint : public QObject {
  public:
    explicit FirstPaint(void (*end)()) : end_(end) {}

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Queued, so that it runs after the whole window is painted.
            QTimer::singleShot(0, [end = end_] {
                printWallClock();
                end();
            });
        }
        return false;
    }

  private:
    void (*end_)();
    bool seen_ = false;
};
