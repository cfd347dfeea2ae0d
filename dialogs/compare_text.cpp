#include "dialogs/compare_text.h"

#include <algorithm>

namespace dialogs {

int compareText(std::optional<std::string_view> a, std::optional<std::string_view> b) {
    const std::string_view left = a.value_or(std::string_view());
    const std::string_view right = b.value_or(std::string_view());
    const auto [l, r] = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    // The end of a text counts as a byte 0, below every byte of the other.
    const int leftByte = l == left.end() ? -1 : static_cast<unsigned char>(*l);
    const int rightByte = r == right.end() ? -1 : static_cast<unsigned char>(*r);
    return leftByte < rightByte ? -1 : leftByte > rightByte ? 1 : 0;
}

}  // namespace dialogs
