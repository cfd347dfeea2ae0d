// Every window of the program, shown on the offscreen screen as the user sees it.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

namespace desktoptest {

// The contact the card shows while the windows are open.
support::Contact shownContact();

// The card (started on a file holding shownContact()) and each dialog built from its layout, all
// shown at once, not modal. The destructor closes them and the contact file.
class AllWindows {
  public:
    AllWindows();
    ~AllWindows();
    static QStringList names();
    QWidget* widget(const QString& name) const;

  private:
    std::vector<std::unique_ptr<toolkit::Window>> windows_;
};

// The controls of a window that a user sees and a screen reader reads.
QList<QWidget*> controlsOf(QWidget* window);

// Whether a one-line caption fits its control at the control's font, with why not in `why`; a
// button keeps room for its frame.
bool fits(QWidget* control, QString* why);

// "window.why" for every caption of every window that does not fit.
QStringList cutCaptions(const AllWindows& windows);

}  // namespace desktoptest
