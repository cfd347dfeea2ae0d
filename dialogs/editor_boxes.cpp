/*
 * Collects the editor's box texts through the toolkit; array index 0 holds field 1, and nothing is
 * trimmed or checked here.
 */
#include "dialogs/editor_boxes.h"

#include "toolkit/toolkit.h"

namespace dialogs {

std::array<std::string, contacts::contactFieldCount> readEditorBoxes(
    const toolkit::Window& editor) {
    std::array<std::string, contacts::contactFieldCount> texts;
    for (int field = 0; field < contacts::contactFieldCount; ++field) {
        texts[field] = toolkit::getText(editor, editorBoxes[field]);
    }
    return texts;
}

}  // namespace dialogs
