#include "dialogs/search_window.h"

#include <cstdint>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "dialogs/compare_text.h"
#include "dialogs/field_text.h"
#include "dialogs/record_changed.h"
#include "dialogs/return_to_record.h"
#include "dialogs/trim_spaces.h"
#include "toolkit/toolkit.h"

namespace dialogs {
namespace {

std::string trimmedInput() {
    return trimSpaces(toolkit::getText(*toolkit::findWindow(searchWindowName), "编辑框1"));
}

}  // namespace

void openSearchWindow() {
    toolkit::Window window(searchWindowName);
    window.onClicked("按钮1", searchByName);
    window.onClicked("按钮2", closeSearchWindow);
    // It stays open after a hit: beside the card, it leaves the found name and the status line
    // in sight.
    toolkit::placeBesideStartWindow(window);
    toolkit::showWindowModal(window);
}

void searchByName() {
    if (compareText(trimmedInput(), "") == 0) {
        toolkit::messageBox("请输入要查找的姓名。", toolkit::styleOk);
        return;
    }
    contacts::RecordEngine& engine = contacts::recordEngine();
    // The card shows this record; a search without result must leave the commands acting on it.
    const std::int64_t shown = engine.recordNumber();
    engine.goFirst();
    // The box cannot change during the search: its name leads the lookup once.
    if (engine.findRecordNamed(trimmedInput(), matchesSearchName)) {
        currentRecordChanged();
        return;
    }
    // A search that could not read every name has not shown that the name is missing.
    toolkit::messageBox(
        engine.findFailed() ? engine.lastErrorText() : "没有找到这个人已经有记录了。",
        toolkit::styleOk);
    returnToRecord(shown);
}

bool matchesSearchName() {
    const std::string input = trimmedInput();
    return compareText(input, readTextField(contacts::fieldName)) == 0;
}

void closeSearchWindow() {
    toolkit::destroyWindow(*toolkit::findWindow(searchWindowName));
}

}  // namespace dialogs
