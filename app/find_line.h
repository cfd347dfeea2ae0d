// The card's find line: typing on the card finds anyone by what one remembers, the best match
// shown at once, "第 k 个，共 n 个" beside the text.
#pragma once

namespace toolkit {
class Window;
}

namespace app {

// Binds the find line of MainWindow, once its focus home is made.
void bindFindLine(toolkit::Window& card);

}  // namespace app
