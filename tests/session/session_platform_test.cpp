// The platform the program asks Qt for in each kind of desktop session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "toolkit/session_platform.h"

namespace {

// The middle four strings are passed to sessionPlatform in this order. An empty `expected` means
// that the function names no platform.
struct Session {
    const char* what;
    const char* chosen;
    const char* sessionType;
    const char* waylandDisplay;
    const char* xDisplay;
    const char* expected;
};

TEST(SessionPlatform, WaylandWithXwaylandRunsOnX11UnlessTheUserChose) {
    // "xcb" needs a Wayland display, an X display and no choice by the user. The session type does
    // not decide: the second row lacks it and still gives "xcb", while the third has it without a
    // Wayland display and gives nothing.
    const Session sessions[] = {
        {"Wayland session with Xwayland", "", "wayland", "wayland-0", ":0", "xcb"},
        {"Wayland display without the session type", "", "", "wayland-0", ":0", "xcb"},
        {"session type without a Wayland display", "", "wayland", "", ":0", "xcb"},
        {"Wayland without an X display", "", "wayland", "wayland-0", "", ""},
        {"the user chose Wayland", "wayland", "wayland", "wayland-0", ":0", ""},
        {"the user chose offscreen", "offscreen", "wayland", "wayland-0", ":0", ""},
        {"an X11 session", "", "x11", "", ":0", ""},
        {"no display at all", "", "", "", "", ""},
    };
    for (const Session& s : sessions) {
        EXPECT_EQ(toolkit::sessionPlatform(s.chosen, s.sessionType, s.waylandDisplay, s.xDisplay),
                  s.expected)
            << s.what;
    }
}

// The choice holds for the program's own application object only: the programs it starts later
// see the session as it was.
TEST(SessionPlatform, TheChoiceIsTakenBackForTheProgramsItStarts) {
    ::unsetenv("QT_QPA_PLATFORM");
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    ::setenv("DISPLAY", ":0", 1);
    // An assertion rather than an expectation, because the checks below mean nothing unless a
    // platform was chosen here.
    ASSERT_TRUE(toolkit::chooseSessionPlatform());
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
    // The variable has to leave the environment altogether: the null result below tells that apart
    // from an empty value.
    toolkit::forgetChosenPlatform();
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr);

    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    EXPECT_FALSE(toolkit::chooseSessionPlatform()) << "the user's own choice stands";
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "wayland");
}

}  // namespace
