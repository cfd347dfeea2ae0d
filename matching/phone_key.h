#pragma once

#include <string>
#include <string_view>

namespace matching {

// The telephone number in `text` as one comparable key: E.164 ("+8613800138000") wherever the
// number library can read it for `region` (a two-letter region code such as "CN"), so that every
// spelling of one number has one key. A text the library cannot read but that holds digits keys
// by its digits, prefixed so that it never equals an E.164 key; a text without digits is no
// number and keys as the empty string. An extension after "转" or "分机" follows the number's key
// as ";ext=" and its digits.
std::string phoneKey(std::string_view text, std::string_view region);

// An e-mail address as a key: trimmed, ASCII letters in lower case. Empty for an empty text.
std::string emailKey(std::string_view text);

// A value compared as it stands (a QQ number): trimmed.
std::string valueKey(std::string_view text);

}  // namespace matching
