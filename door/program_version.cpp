#include "door/program_version.h"

namespace exchange {

// LINGKABU_VERSION comes from the project() line, so that a new version is set in one place.
const char* const programVersion = LINGKABU_VERSION;

}  // namespace exchange
