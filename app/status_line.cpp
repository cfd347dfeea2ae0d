#include "app/status_line.h"

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/toolkit.h"

namespace app {
namespace {

// The digits the layout's 24-pixel number labels were drawn for.
constexpr std::size_t layoutDigits = 4;

// As far left as the line goes: the margin it keeps from the top edge.
constexpr int leftLimit = 8;

// The line, left to right.
const std::vector<std::string_view> statusRow = {"标签4", "标签3", "标签5", "标签2", "标签6"};

}  // namespace

void showStatusNumbers(toolkit::Window& card, std::int64_t count, std::int64_t number) {
    const std::string countText = toolkit::intToText(count);
    const std::string numberText = toolkit::intToText(number);
    toolkit::setText(card, "标签2", countText);
    toolkit::setText(card, "标签3", numberText);
    std::vector<std::string_view> widened;
    if (numberText.size() > layoutDigits) {
        widened.push_back("标签3");
    }
    if (countText.size() > layoutDigits) {
        widened.push_back("标签2");
    }
    toolkit::arrangeRow(card, statusRow, widened, leftLimit);
}

}  // namespace app
