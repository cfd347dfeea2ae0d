#include "exchange/gui_outcome.h"

#include "toolkit/toolkit.h"

namespace exchange {

Outcome importWithMessageBoxes(int& argc, char** argv, const ImportOptions& options) {
    toolkit::Application application(argc, argv);
    Outcome outcome = importContacts(options, [](const std::string& refusals) {
        return toolkit::messageBox(refusals + "\n要导入其余的联系人吗？", toolkit::styleAskYesNo) ==
               toolkit::answerYes;
    });
    toolkit::messageBox(outcome.message, toolkit::styleOk);
    return outcome;
}

void showOutcome(int& argc, char** argv, const Outcome& outcome) {
    toolkit::Application application(argc, argv);
    toolkit::messageBox(outcome.message, toolkit::styleOk);
}

}  // namespace exchange
