#include "dialogs/help_window.h"

namespace dialogs {

void openHelpWindow() {}

}  // namespace dialogs
