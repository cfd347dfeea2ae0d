// The program's one text comparison: exact and byte-wise.
#pragma once

#include <optional>
#include <string_view>

namespace dialogs {

// Compares the UTF-8 bytes of a and b as unsigned numbers, a missing text counting as empty:
// -1 when a is the smaller, +1 when it is the larger, 0 when both are the same. Nothing is
// trimmed or folded; a proper beginning of a text is the smaller.
int compareText(std::optional<std::string_view> a, std::optional<std::string_view> b);

}  // namespace dialogs
