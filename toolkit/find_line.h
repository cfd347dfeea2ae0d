// A window's find line: a bar of its layout, with an edit box, that typing on the window's focus
// home opens over the window's top; while it is open its keys edit the text and step through
// what the text finds, and a press anywhere on the window closes it first.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "toolkit/toolkit.h"

namespace toolkit {

struct FindLineHandlers {
    std::function<void(const std::string& text)> edited;  // at every change of the text
    Handler next;                                         // Down, Enter, F3
    Handler previous;                                     // Up, Shift+F3
};

// The bar `bar` (hidden in the layout) holding the edit box `box` becomes the window's find
// line, opened by a printable character that no key of the window is bound to, or by an input
// method's text, on the focus home (makeFocusHome first). Escape, a press of either button on
// the window, the menu key and Shift+F10 close it; a press and the menu's keys then go on to do
// what they do with the line closed.
void makeFindLine(Window& window, std::string_view bar, std::string_view box,
                  FindLineHandlers handlers);

bool findLineOpen(const Window& window);

}  // namespace toolkit
