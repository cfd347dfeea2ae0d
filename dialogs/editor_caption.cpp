/*
 * Defines the caption that openEditor stores and onEditorCreated reads.
 */
#include "dialogs/record_editor.h"

namespace dialogs {

std::string editorButtonCaption;

}  // namespace dialogs
