// Failures told in the user's language: the common causes in Chinese words, with the system's
// or SQLite's own text after them in brackets for whoever needs the detail.
#pragma once

#include <string>
#include <string_view>

#include "contacts/engine_error.h"

namespace contacts {

// “text”, as every message quotes a path or a name.
std::string inQuotes(std::string_view text);

// leadIn, then the cause of the system error number, e.g. "磁盘已满。（No space left on device）".
std::string systemFailureText(const std::string& leadIn, int error);

// leadIn, then the cause of SQLite's result code (extended), with the system error number behind
// it when there is one (0 otherwise), then SQLite's own message.
std::string sqliteFailureText(const std::string& leadIn, int extendedCode, int systemError,
                              const char* message);

// The kind of failure the same numbers tell, as the texts above tell their cause.
ErrorKind systemErrorKind(int error);
ErrorKind sqliteErrorKind(int extendedCode, int systemError);

// The texts above with their kind.
EngineError systemFailure(const std::string& leadIn, int error);
EngineError sqliteFailure(const std::string& leadIn, int extendedCode, int systemError,
                          const char* message);

}  // namespace contacts
