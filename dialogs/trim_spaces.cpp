#include "dialogs/trim_spaces.h"

namespace dialogs {
namespace {

// The full-width space U+3000 that Chinese input methods type, in UTF-8.
constexpr std::string_view fullWidthSpace = "\u3000";

// The length of the blank that text begins with, or 0.
std::size_t leadingBlank(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (text.front() == ' ' || text.front() == '\t') {
        return 1;
    }
    return text.starts_with(fullWidthSpace) ? fullWidthSpace.size() : 0;
}

std::size_t trailingBlank(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (text.back() == ' ' || text.back() == '\t') {
        return 1;
    }
    return text.ends_with(fullWidthSpace) ? fullWidthSpace.size() : 0;
}

}  // namespace

std::string trimSpaces(std::string_view text) {
    for (std::size_t blank; (blank = leadingBlank(text)) != 0;) {
        text.remove_prefix(blank);
    }
    for (std::size_t blank; (blank = trailingBlank(text)) != 0;) {
        text.remove_suffix(blank);
    }
    return std::string(text);
}

}  // namespace dialogs
