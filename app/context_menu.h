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

// The Menu key or Shift+F10 on the card: the same menu, below the name, where the pointer may be
// nowhere near the card.
void showContextMenuFromKeyboard();

}  // namespace app
