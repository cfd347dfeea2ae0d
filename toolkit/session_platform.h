// Which of Qt's platforms the program runs on.
#pragma once

#include <string>
#include <string_view>

namespace toolkit {

// The platform to ask Qt for, or empty to leave Qt's own choice. A Wayland session that also has
// an X display (Xwayland) runs the program on X11: there the fixed window positions, the
// desktop's own title bars and the modal stacking hold. A platform the user chose always wins.
std::string sessionPlatform(std::string_view chosenPlatform, std::string_view sessionType,
                            std::string_view waylandDisplay, std::string_view xDisplay);

// Applies sessionPlatform() to this process's environment; call before the application object.
// Answers whether it set a platform, which forgetChosenPlatform() then takes back.
bool chooseSessionPlatform();
// Once the application object is made: the choice was the program's own, and the programs it
// starts (the web browser of the about window) keep the session's choice.
void forgetChosenPlatform();

}  // namespace toolkit
