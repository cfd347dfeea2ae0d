#pragma once

namespace dialogs {

void openHelpWindow();

}  // namespace dialogs
