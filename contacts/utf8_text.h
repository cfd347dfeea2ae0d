// UTF-8 checks for field texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace contacts {

// The number of characters (code points) in text; nothing when it is not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF are invalid).
std::optional<std::size_t> countCharacters(std::string_view text);

// False when text holds a line break (LF, CR, U+2028, U+2029), NUL or another C0 control
// character: a field is one line. The tab is a character of its line.
bool isOneLine(std::string_view text);

}  // namespace contacts
