// What the commands tell the person when the engine refuses them.
#pragma once

#include <string>

#include "contacts/engine_error.h"

namespace exchange {

// The running program, or another run of this command, holds the contact file.
bool isInUse(const contacts::EngineError& error);
// The engine's text, and when another holds the file, what to do about it.
std::string withInUseHint(const contacts::EngineError& error);
// The same as an outcome's message, ending with a line break.
std::string failureMessage(const contacts::EngineError& error);

}  // namespace exchange
