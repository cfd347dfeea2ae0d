// The outcome shown in message boxes, for a run started from the desktop entry. Both need the
// application object.
#pragma once

#include "exchange/commands.h"

namespace exchange {

// Imports; when cards would be refused, asks whether to import the others; then shows the
// outcome.
Outcome importWithMessageBoxes(const ImportOptions& options);
void showOutcome(const Outcome& outcome);

}  // namespace exchange
