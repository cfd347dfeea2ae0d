/*
 * Picks X11 for Qt by setting an environment variable, which Qt reads when the application object
 * is made. The decision itself is a pure function of four strings.
 */
#include "toolkit/session_platform.h"

#include <cstdlib>

namespace toolkit {
namespace {

// Unset and empty variables look alike to the caller.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::string sessionPlatform(std::string_view chosenPlatform, std::string_view sessionType,
                            std::string_view waylandDisplay, std::string_view xDisplay) {
    const bool waylandSession = sessionType == "wayland" || !waylandDisplay.empty();
    if (!chosenPlatform.empty() || !waylandSession || xDisplay.empty()) {
        return {};
    }
    return "xcb";
}

bool chooseSessionPlatform() {
    const std::string platform =
        sessionPlatform(environment("QT_QPA_PLATFORM"), environment("XDG_SESSION_TYPE"),
                        environment("WAYLAND_DISPLAY"), environment("DISPLAY"));
    // Overwriting is needed because the variable may exist but be empty.
    return !platform.empty() && ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1) == 0;
}

void forgetChosenPlatform() {
    ::unsetenv("QT_QPA_PLATFORM");
}

}  // namespace toolkit
