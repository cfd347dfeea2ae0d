#pragma once

namespace dialogs {

void openAboutWindow();

}  // namespace dialogs
