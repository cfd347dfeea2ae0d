#include "dialogs/record_editor.h"

namespace dialogs {

void openEditorForAdd() {}
void openEditorForModify() {}

}  // namespace dialogs
