/*
 * Shows a text from the program's resources in a modal window. openHelpWindow binds the handlers
 * before showing it, and they find the window again by its name.
 */
#include "dialogs/help_window.h"

#include <string_view>

#include "toolkit/toolkit.h"

namespace dialogs {
namespace {

constexpr std::string_view helpWindowName = "HelpWindow";

}  // namespace

std::string helpText() {
    return toolkit::resourceText(":/help.txt");
}

void openHelpWindow() {
    toolkit::Window help(helpWindowName);
    help.onCreated(fillHelpText);
    help.onClicked("按钮1", closeHelpWindow);
    toolkit::showWindowModal(help);
}

void fillHelpText() {
    // Runs as the created event, when the window exists; findWindow's result is therefore used
    // without a null check.
    toolkit::setText(*toolkit::findWindow(helpWindowName), "编辑框1", helpText());
}

void closeHelpWindow() {
    if (toolkit::Window* help = toolkit::findWindow(helpWindowName)) {
        toolkit::destroyWindow(*help);
    }
}

}  // namespace dialogs
