// RecordEditorWindow: the modal dialog that adds contacts and modifies the current one.
#pragma once

#include <string>

namespace dialogs {

inline constexpr const char* editorWindowName = "RecordEditorWindow";

// The save button's caption for the next opening of the editor; it is also the editor's mode.
// Empty until an opener sets it; closing the editor leaves it as it is.
extern std::string editorButtonCaption;

inline constexpr const char* addCaption = "加入记录";
inline constexpr const char* modifyCaption = "确定修改";

// The context menu's "增加记录" and "修改记录": open the editor in add or modify mode.
void openEditorForAdd();
void openEditorForModify();

// The editor's created event: the save caption and, in modify mode, the title and the boxes.
void onEditorCreated();
// The save button (按钮1).
void saveEditorRecord();
// The back button (按钮2).
void closeEditorWindow();

// findRecord's condition in add mode: the visited record has the name in 编辑框1, exactly.
bool matchesEditorName();

}  // namespace dialogs
