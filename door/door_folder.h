// The folder the door's socket lives in: one only this user can enter, which no other user can
// make first.
#pragma once

#include <string>

namespace exchange::door {

// $XDG_RUNTIME_DIR when it is set and such a folder; else "lingkabu-door" in the user's own cache
// folder ($XDG_CACHE_HOME, or ~/.cache), made so when missing. Empty, with the reason in failure,
// when neither can be had (a symbolic link or someone else's folder in its place).
std::string doorFolder(std::string& failure);

}  // namespace exchange::door
