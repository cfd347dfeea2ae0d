#pragma once

#include <string>
#include <string_view>

namespace matching {

// The value of the first UID property of a vCard text (folded lines unfolded, a group or
// parameters allowed, the value's text escapes undone); empty when it has none.
std::string cardUid(std::string_view vcard);

}  // namespace matching
