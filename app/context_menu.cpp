/*
 * Connects the card's context menu to the program's commands and pops it up, for the mouse or the
 * keyboard, under the one shared menu name.
 */
#include "app/context_menu.h"

#include "app/count_check.h"
#include "app/main_window.h"
#include "app/navigation.h"
#include "dialogs/about_window.h"
#include "dialogs/help_window.h"
#include "dialogs/record_editor.h"
#include "dialogs/search_window.h"
#include "toolkit/toolkit.h"

namespace app {

void bindContextMenu(toolkit::Window& card) {
    // The Checked forms run what is left of the count check and tell its findings before the
    // editor opens, so no edit starts on uncompared counts.
    card.onMenuItemChosen("增加记录", openEditorForAddChecked);
    card.onMenuItemChosen("修改记录", openEditorForModifyChecked);
    card.onMenuItemChosen("删除记录", deleteCurrentRecord);
    card.onMenuItemChosen("首记录", goFirstRecord);
    card.onMenuItemChosen("上一记录", goPreviousRecord);
    card.onMenuItemChosen("下一记录", goNextRecord);
    card.onMenuItemChosen("尾记录", goLastRecord);
    card.onMenuItemChosen("查找记录", dialogs::openSearchWindow);
    card.onMenuItemChosen("帮助", dialogs::openHelpWindow);
    card.onMenuItemChosen("关于", dialogs::openAboutWindow);
    card.onMenuItemChosen("退出", exitProgram);
}

void showContextMenu() {
    // The window is dereferenced untested, so the card must exist by now.
    toolkit::popupMenu(*toolkit::findWindow(mainWindowName), contextMenuName);
}

void showContextMenuFromKeyboard() {
    // The last argument names the control the menu is placed by, instead of the pointer.
    toolkit::popupMenu(*toolkit::findWindow(mainWindowName), contextMenuName, "标签10");
}

}  // namespace app
