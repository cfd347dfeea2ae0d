// The card window: the contact under the cursor over the sky picture.
#pragma once

namespace toolkit {
class Window;
}

namespace app {

inline constexpr const char* mainWindowName = "MainWindow";

// Binds MainWindow's events: the contact file, the close label, the card's presses, the menu.
void bindMainWindow(toolkit::Window& card);

// Draws the current record, the record count and the record number on MainWindow.
void showCurrentRecord();

// The close label's press: ends the program at once.
[[noreturn]] void onCloseLabelPressed();

// The program's entry: shows MainWindow, runs the message loop until it is gone, ends with 0.
[[noreturn]] void runProgram();

}  // namespace app
