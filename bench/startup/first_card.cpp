// The real program's start, up to the first paint of MainWindow: it prints the wall-clock time
// of that moment (CLOCK_REALTIME, nanoseconds) and ends. Run it from a directory that holds the
// executable and a "ming.edb".
#include <QApplication>
#include <QWidget>

#include "app/main_window.h"
#include "bench/startup/first_paint.h"
#include "contacts/contact_record.h"
#include "contacts/read_ahead.h"
#include "toolkit/toolkit.h"

int main(int argc, char** argv) {
    // As the program's main does.
    contacts::readAheadRecordFile(contacts::contactFilePath(toolkit::programDirectory()));
    toolkit::Application application(argc, argv);
    toolkit::Window card(app::mainWindowName);
    app::bindMainWindow(card);
    FirstPaint firstPaint([] { toolkit::endProgram(0); });
    card.widget()->installEventFilter(&firstPaint);
    toolkit::showStartWindow(card);
    toolkit::runMessageLoop();
    return 0;
}
