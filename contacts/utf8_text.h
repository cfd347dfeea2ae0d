// UTF-8 checks for field texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace contacts {

// The number of characters (code points) in text; nothing when it is not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF are invalid).
std::optional<std::size_t> countCharacters(std::string_view text);

}  // namespace contacts
