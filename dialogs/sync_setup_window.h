// The setup window "翎卡簿同步设置": the server's address, the user and the password, a test
// of them that lists the address books, the book and the interval kept as the file's account,
// the last sync and its outcome, and 停止同步.
#pragma once

#include "contacts/record_engine.h"

namespace dialogs {

inline constexpr const char* syncSetupWindowName = "SyncSetupWindow";

// Shows the window modally over the open file's account until 关闭 (or the title bar's close
// button). True when the account changed: saved, or forgotten by 停止同步.
bool openSyncSetupWindow(contacts::RecordEngine& engine);

}  // namespace dialogs
