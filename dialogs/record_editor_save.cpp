// Saving the editor's boxes: add mode with its duplicate test, modify mode. After every save the
// card shows the record under the cursor, so that the next command acts on the record the user
// sees.
#include <cstdint>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "dialogs/compare_text.h"
#include "dialogs/editor_boxes.h"
#include "dialogs/field_text.h"
#include "dialogs/record_changed.h"
#include "dialogs/record_editor.h"
#include "dialogs/return_to_record.h"
#include "toolkit/toolkit.h"

namespace dialogs {
namespace {

toolkit::Window& editorWindow() {
    return *toolkit::findWindow(editorWindowName);
}

// A change that is in the file although the disk reported an error: the success is told first,
// then the disk's error, so that the person neither repeats the change nor trusts the disk.
void tellDiskWarning() {
    const std::string& warning = contacts::recordEngine().diskWarningText();
    if (!warning.empty()) {
        toolkit::messageBox(warning, toolkit::styleOk);
    }
}

// Tells why nothing was added and puts the cursor back on the card's record, which the scan
// moved off.
void refuseAdd(const std::string& why, std::int64_t shown) {
    toolkit::messageBox(why, toolkit::styleOk);
    returnToRecord(shown);
    currentRecordChanged();
}

void addEditorRecord() {
    contacts::RecordEngine& engine = contacts::recordEngine();
    const std::int64_t shown = engine.recordNumber();
    engine.goFirst();
    if (engine.findRecordNamed(toolkit::getText(editorWindow(), "编辑框1"), matchesEditorName)) {
        toolkit::messageBox("这个人已经有记录了。", toolkit::styleOk);
        toolkit::setFocus(editorWindow(), "编辑框1", true);  // to change the name at once
        currentRecordChanged();  // the cursor stands on the record of that name
        return;
    }
    // A name the test could not read may be this one: add nothing rather than a duplicate.
    if (engine.findFailed()) {
        refuseAdd("无法确认是否已有这个人的记录，没有加入。" + engine.lastErrorText(), shown);
        return;
    }
    if (!engine.addRecord(readEditorBoxes(editorWindow()))) {
        refuseAdd(engine.lastErrorText(), shown);
        return;
    }
    toolkit::messageBox("加入成功", toolkit::styleOk);
    toolkit::Window& editor = editorWindow();
    for (const char* box : editorBoxes) {
        toolkit::setText(editor, box, "");
    }
    toolkit::setFocus(editor, "编辑框1");  // the next contact's name goes there
    currentRecordChanged();
    tellDiskWarning();
}

void modifyEditorRecord() {
    contacts::RecordEngine& engine = contacts::recordEngine();
    const auto texts = readEditorBoxes(editorWindow());
    if (!engine.modifyRecord(texts)) {
        toolkit::messageBox(engine.lastErrorText(), toolkit::styleOk);
        currentRecordChanged();
        return;
    }
    toolkit::messageBox("修改成功", toolkit::styleOk);
    currentRecordChanged();
    tellDiskWarning();
}

}  // namespace

void saveEditorRecord() {
    const std::string caption = toolkit::getText(editorWindow(), "按钮1");
    if (compareText(caption, addCaption) == 0) {
        addEditorRecord();
    } else {
        modifyEditorRecord();
    }
}

bool matchesEditorName() {
    const std::string_view name = readTextField(contacts::fieldName);
    const std::string typed = toolkit::getText(editorWindow(), "编辑框1");
    return compareText(typed, name) == 0;
}

}  // namespace dialogs
