// The card's context menu.
#pragma once

namespace toolkit {
class Window;
}

namespace app {

inline constexpr const char* contextMenuName = "右键菜单";

// Binds each item of the menu to its command.
void bindContextMenu(toolkit::Window& card);

// Pops the menu up at the mouse pointer.
void showContextMenu();

}  // namespace app
