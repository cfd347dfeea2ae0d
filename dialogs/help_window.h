#pragma once

#include <string>

namespace dialogs {

// The fixed help text: seven lines joined by CR LF, none after the last.
std::string helpText();

// "帮助": shows HelpWindow modally and returns once it is gone.
void openHelpWindow();
// HelpWindow created: puts helpText into its box, replacing whatever was there.
void fillHelpText();
// HelpWindow's "确定".
void closeHelpWindow();

}  // namespace dialogs
