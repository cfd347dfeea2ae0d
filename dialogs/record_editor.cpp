// Opening, filling and closing the editor.
#include "dialogs/record_editor.h"

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "dialogs/compare_text.h"
#include "dialogs/editor_boxes.h"
#include "dialogs/field_text.h"
#include "toolkit/toolkit.h"

namespace dialogs {
namespace {

// Stores the caption before the window is made, because onEditorCreated takes the mode from it.
// The handlers are bound before the modal call, which returns only after the window is gone.
void openEditor(const char* caption) {
    editorButtonCaption = caption;
    toolkit::Window editor(editorWindowName);
    editor.onCreated(onEditorCreated);
    editor.onClicked("按钮1", saveEditorRecord);
    editor.onClicked("按钮2", closeEditorWindow);
    toolkit::showWindowModal(editor);
}

}  // namespace

void openEditorForAdd() {
    openEditor(addCaption);
}

void openEditorForModify() {
    // Boxes filled with blanks in place of the record would be saved over it.
    if (contacts::recordEngine().currentReadFailed()) {
        toolkit::messageBox("这条记录无法读出，不能修改。", toolkit::styleOk);
        return;
    }
    openEditor(modifyCaption);
}

void onEditorCreated() {
    toolkit::Window& editor = *toolkit::findWindow(editorWindowName);
    toolkit::setText(editor, "按钮1", editorButtonCaption);
    // Any caption other than modifyCaption counts as add mode: the title and boxes stay as the
    // window was created.
    if (compareText(editorButtonCaption, modifyCaption) != 0) {
        return;
    }
    toolkit::setWindowText(editor, "修改记录");
    for (int field = 1; field <= contacts::contactFieldCount; ++field) {
        // Fields count from 1 and the box array from 0, so field 1 goes to editorBoxes[0]. A value
        // that is not a text ends the program in readTextField.
        toolkit::setText(editor, editorBoxes[field - 1], readTextField(field));
    }
}

void closeEditorWindow() {
    toolkit::destroyWindow(*toolkit::findWindow(editorWindowName));
}

}  // namespace dialogs
