#include "app/count_check.h"

#include <QTimer>
#include <chrono>
#include <string>
#include <utility>

#include "app/main_window.h"
#include "contacts/record_engine.h"
#include "dialogs/record_editor.h"
#include "toolkit/toolkit.h"

namespace app {
namespace {

// Short enough that a key or a click waits no longer than a frame, long enough that the check
// of a million records takes few more turns of the loop than it must.
constexpr std::chrono::microseconds sliceBudget{2000};

struct CountCheck {
    bool running = false;
    bool sliced = false;
    std::string warning;  // the open's, told with what the check finds
    std::function<void()> then;
};

CountCheck& countCheck() {
    static CountCheck check;
    return check;
}

// What the open and the check have to tell (an upgrade saved although the disk reported an
// error, a repair), each once; the card is then drawn again with the right numbers.
void ended(bool checked) {
    CountCheck& check = countCheck();
    check.running = false;
    contacts::RecordEngine& engine = contacts::recordEngine();
    const std::string notice = engine.takeRepairNotice();
    for (const std::string& message : {std::exchange(check.warning, {}), notice,
                                       checked ? std::string() : engine.lastErrorText()}) {
        if (!message.empty()) {
            toolkit::messageBox(message, toolkit::styleOk);
        }
    }
    if (!checked || !notice.empty()) {
        showCurrentRecord();
    }
    if (auto then = std::exchange(check.then, {})) {
        then();
    }
}

void slice() {
    if (!countCheck().running) {
        return;
    }
    if (!contacts::recordEngine().isOpen()) {
        dropCountCheck();
        return;
    }
    bool done = false;
    const bool checked = contacts::recordEngine().continueCountCheck(sliceBudget, done);
    if (!done) {
        // A zero timer fires once the window's queued events have been handled.
        QTimer::singleShot(0, slice);
        return;
    }
    ended(checked);
}

}  // namespace

void beginCountCheck() {
    contacts::RecordEngine& engine = contacts::recordEngine();
    if (!engine.isOpen()) {
        return;
    }
    engine.beginCountCheck();
    countCheck() = {true, false, engine.diskWarningText(), {}};
}

void continueCountCheck(std::function<void()> then) {
    CountCheck& check = countCheck();
    if (!check.running) {
        then();
        return;
    }
    check.then = std::move(then);
    if (!check.sliced) {
        check.sliced = true;
        QTimer::singleShot(0, slice);
    }
}

void finishCountCheck() {
    if (!countCheck().running) {
        return;
    }
    contacts::RecordEngine& engine = contacts::recordEngine();
    if (!engine.isOpen()) {
        dropCountCheck();
        return;
    }
    ended(engine.verifyCounts());
}

void dropCountCheck() {
    countCheck() = {};
}

void openEditorForAddChecked() {
    finishCountCheck();
    dialogs::openEditorForAdd();
}

void openEditorForModifyChecked() {
    finishCountCheck();
    dialogs::openEditorForModify();
}

}  // namespace app
