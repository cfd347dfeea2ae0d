/*
 * Hands importContacts a callback that puts the refusals to the person as a yes-or-no question,
 * then shows the outcome it returns.
 */
#include "exchange/gui_outcome.h"

#include "toolkit/toolkit.h"

namespace exchange {

Outcome importWithMessageBoxes(const ImportOptions& options) {
    Outcome outcome = importContacts(options, [](const std::string& refusals) {
        // Any answer but answerYes rolls the whole import back.
        return toolkit::messageBox(refusals + "\n要导入其余的联系人吗？", toolkit::styleAskYesNo) ==
               toolkit::answerYes;
    });
    showOutcome(outcome);
    return outcome;
}

void showOutcome(const Outcome& outcome) {
    toolkit::messageBox(outcome.message, toolkit::styleOk);
}

}  // namespace exchange
