// The outcome shown in message boxes, for a run started from the desktop entry. All need the
// application object.
#pragma once

#include <string>

#include "exchange/commands.h"

namespace exchange {

// Imports with a progress window (its 取消 cancels, nothing imported) for an import longer than a
// second; when cards would be refused, asks whether to import the others; then shows the outcome.
Outcome importWithMessageBoxes(const ImportOptions& options);
void showOutcome(const Outcome& outcome);

// A box never taller than the screen: a long message shows its summary (the lines that are not
// list entries, within a few lines) above the whole message in a scrolled area. Answers
// toolkit::answerYes or answerNo for a question, else answerOk.
int showMessage(const std::string& message, bool question);

}  // namespace exchange
