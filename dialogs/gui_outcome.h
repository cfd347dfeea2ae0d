// The outcome shown in message boxes, for a run started from the desktop entry, and the import's
// progress window, which the program shows too while it takes an import through its door. All
// need the application object.
#pragma once

#include <QElapsedTimer>
#include <QProgressDialog>
#include <string>

#include "door/import_contacts.h"

class QWidget;

namespace exchange {

class HolderDoor;

// An import's progress, modal, over the window given (centred on it), else on its own: shown once
// the import has taken a second, or at once when asked, and kept answering by the events handled
// at each report (about every 100 ms). Its 取消 cancels. One per import; over outlives it.
class ProgressWindow {
  public:
    explicit ProgressWindow(QWidget* over = nullptr);
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // The hook for ImportOptions::progress; false once 取消 was pressed.
    bool operator()(const ImportProgress& progress);
    // Visible now, before the first second has passed, with this line until the first report.
    void showAtOnce(const std::string& label);
    // The hook for ImportOptions::waitingForTurn: visible while the import waits for another
    // one, saying so; false once 取消 was pressed.
    bool waitingForTurn(bool waiting);
    // 取消 was pressed.
    bool cancelled() const;
    // Gone for good: it shows no more, whatever is asked of it after.
    void close();
    // Visible yet.
    bool shown() const;

  private:
    QProgressDialog dialog_;
    QElapsedTimer sinceDrawn_;  // the window is drawn anew at most every 100 ms
    bool closed_ = false;
    bool cancelledBeforeClose_ = false;  // close resets the dialog, and with it its 取消
};

// Imports with a progress window (its 取消 cancels, nothing imported) for an import longer than a
// second, or one that waits for another import into the file; when cards would be refused, asks
// whether to import the others; then shows the outcome. Through options.holder the program shows
// the progress, and the question and the outcome stand over the card. An outcome that found the
// file held by another program is not shown: the caller may take the work to that program's door.
Outcome importWithMessageBoxes(const ImportOptions& options, QWidget* over = nullptr);
// Over the card when holder is given and can show it, else here.
void showOutcome(const Outcome& outcome, HolderDoor* holder = nullptr, QWidget* over = nullptr);

// A box never taller than the screen, centred over the window given: a long message shows its
// summary (the lines that are not list entries, within a few lines) above the whole message in a
// scrolled area. Answers toolkit::answerYes or answerNo for a question, else answerOk.
int showMessage(const std::string& message, bool question, QWidget* over = nullptr);

}  // namespace exchange
