/*
 * Asks the user how to settle one sync conflict and then applies the answer. openConflictWindow
 * points answering at a local object, showConflict fills the controls from it, and each button
 * handler ends in answer, which records the choice and destroys the window. That ends the modal
 * call and the answer is returned; settleFromWindow then hands it to the sync code as a separate
 * step.
 */
#include "dialogs/sync_conflict_window.h"

#include <string>

#include "dialogs/record_changed.h"
#include "toolkit/toolkit.h"

namespace dialogs {
namespace {

// The card's own captions, in field order.
constexpr std::array<const char*, contacts::contactFieldCount> captions = {
    "姓名", "职务", "工作单位", "家庭地址", "QQ号码", "联系电话", "电子邮件",
};

// The controls of field k (1..7): its caption, the two radio buttons with the two values, and
// the one value of a field not in conflict.
std::string control(const char* kind, int row, int field) {
    // Row 2 and field 5 give the number 25, so the radio button is 单选框25.
    return kind + std::to_string(row * 10 + field);
}

// Refers to the caller's conflict without copying it, so that conflict must outlive the window.
struct Answering {
    const cardsync::WaitingConflict& conflict;
    ConflictAnswer answer;
};
// Set only while openConflictWindow runs; the handlers use it without a null check and must not be
// called at any other time.
Answering* answering = nullptr;

toolkit::Window& conflictWindow() {
    return *toolkit::findWindow(conflictWindowName);
}

void showConflict() {
    toolkit::Window& window = conflictWindow();
    const cardsync::WaitingConflict& conflict = answering->conflict;
    for (int field = 1; field <= contacts::contactFieldCount; ++field) {
        const std::string& local = conflict.local[field - 1];
        const std::string& server = conflict.server[field - 1];
        // Decides which controls the field shows: two radio buttons with two values, or the single
        // label in row 4.
        const bool both = conflict.conflicting[field - 1];
        toolkit::setVisible(window, control("单选框", 1, field), both);
        toolkit::setVisible(window, control("单选框", 2, field), both);
        toolkit::setVisible(window, control("标签", 2, field), both);
        toolkit::setVisible(window, control("标签", 3, field), both);
        toolkit::setVisible(window, control("标签", 4, field), !both);
        if (!both) {
            // The sync has merged it already: the record holds the value both sides agree on.
            toolkit::setText(window, control("标签", 4, field), local);
            continue;
        }
        const std::string caption = captions[field - 1];
        toolkit::setText(window, control("标签", 2, field), local);
        toolkit::setText(window, control("标签", 3, field), server);
        toolkit::setSpokenText(window, control("单选框", 1, field),
                               caption + "，本地的值：" + local);
        toolkit::setSpokenText(window, control("单选框", 2, field),
                               caption + "，服务器上的值：" + server);
        // A conflicting field starts on its local value, so the server's value is taken only after
        // the user picks it.
        toolkit::setChecked(window, control("单选框", 1, field), true);
    }
    // The focus goes to the first field in conflict; the radio buttons of the others are hidden.
    for (int field = 1; field <= contacts::contactFieldCount; ++field) {
        if (conflict.conflicting[field - 1]) {
            toolkit::setFocus(window, control("单选框", 1, field));
            break;
        }
    }
}

void answer(bool settle, const std::array<bool, contacts::contactFieldCount>& takeServer) {
    // The answer is stored before the window is destroyed, since that is what lets
    // openConflictWindow go on and return it.
    answering->answer.settle = settle;
    answering->answer.takeServer = takeServer;
    toolkit::destroyWindow(conflictWindow());
}

void keepLocal() {
    // The empty braces make every flag false: no field takes the server's value.
    answer(true, {});
}

void takeServer() {
    // The conflict flags serve as the choice: exactly the conflicting fields take the server's
    // value.
    answer(true, answering->conflict.conflicting);
}

void takeChosen() {
    std::array<bool, contacts::contactFieldCount> chosen{};
    for (int field = 1; field <= contacts::contactFieldCount; ++field) {
        // The hidden radio buttons of a merged field are not consulted; its flag stays false. With
        // fields 2 and 6 in conflict and only 单选框26 checked, just chosen[5] is true.
        chosen[field - 1] = answering->conflict.conflicting[field - 1] &&
                            toolkit::isChecked(conflictWindow(), control("单选框", 2, field));
    }
    answer(true, chosen);
}

void decideLater() {
    answer(false, {});
}

}  // namespace

ConflictAnswer openConflictWindow(const cardsync::WaitingConflict& conflict) {
    Answering now{conflict, {}};
    // The handlers take no arguments, so they reach this local object through the pointer; it is
    // cleared before the object goes out of scope.
    answering = &now;
    toolkit::Window window(conflictWindowName);
    window.onCreated(showConflict);
    window.onClicked("按钮1", keepLocal);
    window.onClicked("按钮2", takeServer);
    window.onClicked("按钮3", takeChosen);
    window.onClicked("按钮4", decideLater);
    toolkit::showWindowModal(window);
    answering = nullptr;
    return now.answer;
}

// Returns false only when saving the choice failed. Putting the decision off changes nothing and
// counts as success.
bool settleFromWindow(contacts::RecordEngine& engine, const cardsync::WaitingConflict& conflict,
                      const ConflictAnswer& answer) {
    if (!answer.settle) {
        return true;
    }
    bool found = false;
    if (!cardsync::settleConflict(engine, conflict.record, answer.takeServer, found)) {
        toolkit::messageBox("无法保存你的选择。" + engine.lastErrorText(), toolkit::styleOk);
        // The card is redrawn after a failure too, so it shows the record as the engine now has
        // it.
        currentRecordChanged();
        return false;
    }
    currentRecordChanged();
    // The change succeeded even if a disk warning remains, so the warning is shown and the result
    // is still true.
    const std::string& warning = engine.diskWarningText();
    if (!warning.empty()) {
        toolkit::messageBox(warning, toolkit::styleOk);
    }
    return true;
}

}  // namespace dialogs
