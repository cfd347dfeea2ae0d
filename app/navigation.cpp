#include "app/navigation.h"

#include "app/card_sync.h"
#include "app/count_check.h"
#include "app/main_window.h"
#include "contacts/record_engine.h"
#include "toolkit/toolkit.h"

namespace app {

using contacts::recordEngine;

void goFirstRecord() {
    recordEngine().goFirst();
    showCurrentRecord();
}

void goPreviousRecord() {
    if (recordEngine().recordNumber() == 1) {
        toolkit::messageBox("已到首记录了。", toolkit::styleOk);
        return;
    }
    recordEngine().skipRecords(-1);
    showCurrentRecord();
}

void goNextRecord() {
    const auto number = recordEngine().recordNumber();
    const auto count = recordEngine().recordCount();
    // On record 5 of 5 the message shows and the cursor stays; on 4 of 5 it steps to 5.
    if (number == count) {
        toolkit::messageBox("已到尾记录了。", toolkit::styleOk);
        return;
    }
    recordEngine().skipRecords(+1);
    showCurrentRecord();
}

void goLastRecord() {
    recordEngine().goLast();
    showCurrentRecord();
}

void deleteCurrentRecord() {
    // A repair of the counts is told before the question, and the deletion relies on them.
    finishCountCheck();
    // The user must see what the question is about.
    if (recordEngine().currentReadFailed()) {
        toolkit::messageBox("这条记录无法读出，不能删除。", toolkit::styleOk);
        return;
    }
    const int answer =
        toolkit::messageBox("你决定删除这条记录吗？", toolkit::styleAskYesNo, "询问");
    if (answer != toolkit::answerYes) {
        return;
    }
    recordEngine().deleteRecord();
    const bool purged = recordEngine().purgeDeleted();
    syncSoon();
    recordEngine().goFirst();
    showCurrentRecord();
    // The card shows the file as it is; what went wrong on the way is told after it.
    if (!purged) {
        toolkit::messageBox(recordEngine().lastErrorText(), toolkit::styleOk);
    } else if (!recordEngine().diskWarningText().empty()) {
        toolkit::messageBox(recordEngine().diskWarningText(), toolkit::styleOk);
    }
}

void exitProgram() {
    recordEngine().closeFile();
    toolkit::destroyWindow(*toolkit::findWindow(mainWindowName));
}

}  // namespace app
