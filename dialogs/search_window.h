#pragma once

namespace dialogs {

void openSearchWindow();

}  // namespace dialogs
