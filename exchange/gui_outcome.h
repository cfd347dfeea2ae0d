// The outcome shown in message boxes, for a run started from the desktop entry.
#pragma once

#include "exchange/commands.h"

namespace exchange {

Outcome importWithMessageBoxes(int& argc, char** argv, const ImportOptions& options);
void showOutcome(int& argc, char** argv, const Outcome& outcome);

}  // namespace exchange
