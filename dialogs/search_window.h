// The search window: finds the first contact whose name is exactly the typed name.
#pragma once

namespace dialogs {

inline constexpr const char* searchWindowName = "SearchWindow";

// The menu item "查找记录": shows the search window modally until it is closed.
void openSearchWindow();
// "开始查找": puts the first record of the trimmed name on the card.
void searchByName();
// The condition searchByName hands to the engine: the visited record has the trimmed name.
bool matchesSearchName();
// "取消".
void closeSearchWindow();

}  // namespace dialogs
