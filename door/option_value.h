// Reading an option's value off a command line: the command's own, and the sync's arguments that
// come through the door.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace exchange {

// An option's value: the argument after k, k moved onto it; false when there is none.
bool takeValue(const std::vector<std::string>& arguments, std::size_t& k, std::string& value);

}  // namespace exchange
