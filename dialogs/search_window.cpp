#include "dialogs/search_window.h"

namespace dialogs {

void openSearchWindow() {}

}  // namespace dialogs
