#pragma once

namespace dialogs {

void openEditorForAdd();
void openEditorForModify();

}  // namespace dialogs
