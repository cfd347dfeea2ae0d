// The forms in which texts are compared when a person looks for someone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace matching {

// The text folded for comparing without case (ICU's full case folding), as UTF-8.
std::string foldText(std::string_view text);

// The text's characters, each as its UTF-8 bytes.
std::vector<std::string_view> characters(std::string_view text);

// The digits of a telephone or QQ number, spaces, dashes and other marks dropped, and a
// leading country code (+86, 0086) with them: "+86 138-0013-8000" gives "13800138000".
std::string numberDigits(std::string_view number);

// The digits a person typed for a number, as numberDigits gives them; empty unless the text is
// made of digits, spaces, dashes, dots, brackets and a leading + only, with at least three
// digits.
std::string typedDigits(std::string_view typed);

}  // namespace matching
