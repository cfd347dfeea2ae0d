// The status line along the top of the card: "当前第" n "条   总计" m "条".
#pragma once

#include <cstdint>

namespace toolkit {
class Window;
}

namespace app {

// Writes the count, then the record number, and lays the line out for them. Up to four digits
// a number keeps its layout rectangle, as the layout was drawn for; a longer one widens to show
// it at the layout's font size, the line moving left along the top of the card, never below it.
void showStatusNumbers(toolkit::Window& card, std::int64_t count, std::int64_t number);

}  // namespace app
