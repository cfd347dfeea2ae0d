#include "dialogs/trim_spaces.h"

#include <array>

namespace dialogs {
namespace {

constexpr std::array<std::string_view, 3> blanks = {" ", "\t", "\u3000"};

// The blank that text begins with, or the empty view.
std::string_view leadingBlank(std::string_view text) {
    for (std::string_view blank : blanks) {
        if (text.starts_with(blank)) {
            return blank;
        }
    }
    return {};
}

std::string_view trailingBlank(std::string_view text) {
    for (std::string_view blank : blanks) {
        if (text.ends_with(blank)) {
            return blank;
        }
    }
    return {};
}

}  // namespace

std::string trimSpaces(std::string_view text) {
    for (auto blank = leadingBlank(text); !blank.empty(); blank = leadingBlank(text)) {
        text.remove_prefix(blank.size());
    }
    for (auto blank = trailingBlank(text); !blank.empty(); blank = trailingBlank(text)) {
        text.remove_suffix(blank.size());
    }
    return std::string(text);
}

}  // namespace dialogs
