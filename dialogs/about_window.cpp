#include "dialogs/about_window.h"

#include <string_view>

#include "toolkit/toolkit.h"

namespace dialogs {
namespace {

constexpr std::string_view aboutWindowName = "AboutWindow";

}  // namespace

void openAboutWindow() {
    toolkit::Window about(aboutWindowName);
    // 透明标签1 covers the client area above the labels and below the link.
    about.onMousePressed("透明标签1", toolkit::MouseButton::Left, closeAboutWindow);
    // From the keyboard it closes as from a press. Nothing inside has the focus at opening, so
    // Enter is not taken for the link; Tab reaches the link, and Enter or Space there opens it.
    for (const toolkit::Key key :
         {toolkit::Key::Enter, toolkit::Key::Escape, toolkit::Key::Space}) {
        about.onKeyPressed(aboutWindowName, key, closeAboutWindow);
    }
    about.onCreated([&about] { toolkit::setFocus(about, aboutWindowName); });
    toolkit::addTextShadow(about, "标签1");
    toolkit::showWindowModal(about);
}

void closeAboutWindow() {
    if (toolkit::Window* about = toolkit::findWindow(aboutWindowName)) {
        toolkit::destroyWindow(*about);
    }
}

}  // namespace dialogs
