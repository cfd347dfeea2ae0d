#pragma once

namespace dialogs {

// "关于": shows AboutWindow modally and returns once it is gone.
void openAboutWindow();
// A left press anywhere in AboutWindow but on its link.
void closeAboutWindow();

}  // namespace dialogs
