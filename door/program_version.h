// The version both commands print, the project's own from CMake.
#pragma once

namespace exchange {

extern const char* const programVersion;  // "1.01"

}  // namespace exchange
