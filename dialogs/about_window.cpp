#include "dialogs/about_window.h"

namespace dialogs {

void openAboutWindow() {}

}  // namespace dialogs
