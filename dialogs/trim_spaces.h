// Blank removal at the ends of a typed text.
#pragma once

#include <string>
#include <string_view>

namespace dialogs {

// The UTF-8 text without the blanks at its beginning and at its end: the space, the tab and the
// full-width space U+3000 that Chinese input methods type. Blanks inside the text remain; a text
// of blanks only gives the empty text.
std::string trimSpaces(std::string_view text);

}  // namespace dialogs
