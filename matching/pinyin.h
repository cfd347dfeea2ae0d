// The pinyin of a name as people type it: lower-case letters without tones or spaces.
#pragma once

#include <string>
#include <string_view>

namespace matching {

struct NamePinyin {
    std::string whole;     // "zhangwei" for 张伟
    std::string initials;  // "zw"
};

// The family name (the first character, or the first two of a double surname) is read as a
// family name (曾 as zeng, 单 as shan), the rest as common words; a character that is not Han
// is passed over, since the name itself finds it. Empty when the name holds no Han character.
NamePinyin namePinyin(std::string_view name);

// What a person typed for pinyin, in the form namePinyin gives: tones, spaces and apostrophes
// dropped, letters folded to lower case ("Zhāng w" gives "zhangw"). Empty when the text holds
// anything but Latin letters, tone marks, spaces and apostrophes.
std::string typedPinyin(std::string_view typed);

// Makes ICU's readings now (some 80 ms), so that the first name read later does not wait for
// them; may run on a thread of its own.
void prepareReadings();

}  // namespace matching
