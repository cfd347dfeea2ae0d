// The answer to each key typed on a window of another process, as the window system sees it:
// the key goes in through XTEST, and the answer is the last rectangle X DAMAGE reports for the
// window before it falls quiet. Before the first key it waits until the process has stopped
// using the processor (its start and the checks after its first paint are over).
//
// usage: key_answer WINDOW PID [--evict FILE] [--leave-open] CASE...
// A CASE is LABEL=KEY,KEY,...; a KEY is a keysym name ("z", "8", "Escape") or U+XXXX. Each case
// is typed from an empty find line and closed with Escape; for each key a line
// "LABEL KEY-NUMBER MS" goes to standard output, in ms from the key's press to its frame.
// With --evict the file's pages are dropped from the page cache before each case; with
// --leave-open the last case's line stays open, for a picture of it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Watched {
    Display* display;
    int damageEvent;
};

// The next damage of the window within the time given, when it came.
std::optional<Clock::time_point> nextDamage(const Watched& watched, double withinMs) {
    const Clock::time_point until =
        Clock::now() + std::chrono::microseconds(static_cast<long>(withinMs * 1000));
    for (;;) {
        while (XPending(watched.display) > 0) {
            XEvent event;
            XNextEvent(watched.display, &event);
            if (event.type == watched.damageEvent) {
                return Clock::now();
            }
        }
        const double left = msSince(Clock::now(), until);
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd fd{ConnectionNumber(watched.display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left) + 1);
    }
}

// Damage until none comes for quietMs; the time of the last, if any came.
std::optional<Clock::time_point> lastDamage(const Watched& watched, double firstWithinMs,
                                            double quietMs) {
    std::optional<Clock::time_point> last = nextDamage(watched, firstWithinMs);
    if (!last) {
        return last;
    }
    while (const auto more = nextDamage(watched, quietMs)) {
        last = more;
    }
    return last;
}

long processorTicks(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's name, which may hold spaces, in parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long user = 0;
    long system = 0;
    for (int n = 3; rest >> field; ++n) {
        if (n == 14) {
            user = std::atol(field.c_str());
        } else if (n == 15) {
            system = std::atol(field.c_str());
            break;
        }
    }
    return user + system;
}

void waitUntilIdle(const std::string& pid) {
    long before = processorTicks(pid);
    for (int quiet = 0; quiet < 4;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const long now = processorTicks(pid);
        quiet = now == before ? quiet + 1 : 0;
        before = now;
    }
}

void evict(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

KeySym keysymOf(const std::string& key) {
    if (key.size() > 2 && key.compare(0, 2, "U+") == 0) {
        return 0x1000000 | std::strtoul(key.c_str() + 2, nullptr, 16);
    }
    return XStringToKeysym(key.c_str());
}

// A keycode that gives the keysym: the keyboard's own, or a free one mapped to it, as the
// window system's own typing tools do for characters no key carries.
KeyCode keycodeFor(Display* display, KeySym keysym) {
    if (const KeyCode code = XKeysymToKeycode(display, keysym); code != 0) {
        return code;
    }
    int lowest = 0;
    int highest = 0;
    XDisplayKeycodes(display, &lowest, &highest);
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(lowest), highest - lowest + 1,
                                      &perKeycode);
    KeyCode chosen = 0;
    for (int code = highest; code >= lowest && chosen == 0; --code) {
        bool empty = true;
        for (int k = 0; k < perKeycode; ++k) {
            empty = empty && map[(code - lowest) * perKeycode + k] == NoSymbol;
        }
        if (empty) {
            chosen = static_cast<KeyCode>(code);
        }
    }
    XFree(map);
    if (chosen != 0) {
        std::vector<KeySym> symbols(static_cast<std::size_t>(perKeycode), keysym);
        XChangeKeyboardMapping(display, chosen, perKeycode, symbols.data(), 1);
        XSync(display, False);
    }
    return chosen;
}

struct Case {
    std::string label;
    std::vector<KeyCode> keys;
};

void press(Display* display, KeyCode code) {
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: key_answer WINDOW PID [--evict FILE] [--leave-open] CASE...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    int damageBase = 0;
    int errorBase = 0;
    if (display == nullptr || !XDamageQueryExtension(display, &damageBase, &errorBase)) {
        std::fprintf(stderr, "key_answer: no display with X DAMAGE\n");
        return 1;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const std::string pid = argv[2];
    int next = 3;
    std::string evicted;
    if (std::string(argv[next]) == "--evict" && next + 1 < argc) {
        evicted = argv[next + 1];
        next += 2;
    }
    bool leaveOpen = false;
    if (next < argc && std::string(argv[next]) == "--leave-open") {
        leaveOpen = true;
        ++next;
    }
    std::vector<Case> cases;
    for (; next < argc; ++next) {
        const std::string text = argv[next];
        const auto equals = text.find('=');
        Case one{text.substr(0, equals), {}};
        std::istringstream keys(text.substr(equals + 1));
        for (std::string key; std::getline(keys, key, ',');) {
            const KeyCode code = keycodeFor(display, keysymOf(key));
            if (code == 0) {
                std::fprintf(stderr, "key_answer: no keycode for %s\n", key.c_str());
                return 1;
            }
            one.keys.push_back(code);
        }
        cases.push_back(std::move(one));
    }
    const KeyCode escape = keycodeFor(display, XK_Escape);

    XDamageCreate(display, window, XDamageReportRawRectangles);
    const Watched watched{display, damageBase};
    // The keys go where the pointer is, with no window manager to give the focus.
    XWarpPointer(display, None, window, 0, 0, 0, 0, 200, 200);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    // The keyboard's new mapping, read by the card, and its start all over before the first key.
    waitUntilIdle(pid);
    lastDamage(watched, 0, 0);

    for (const Case& one : cases) {
        if (!evicted.empty()) {
            evict(evicted);
        }
        int number = 0;
        for (const KeyCode code : one.keys) {
            ++number;
            const Clock::time_point sent = Clock::now();
            press(display, code);
            const auto answered = lastDamage(watched, 2000, 50);
            if (answered) {
                std::printf("%s %d %.2f\n", one.label.c_str(), number, msSince(sent, *answered));
            } else {
                std::printf("%s %d none\n", one.label.c_str(), number);
            }
            std::fflush(stdout);
            // Whatever the card does after its frame is over before the next key.
            lastDamage(watched, 150, 150);
        }
        if (!leaveOpen || &one != &cases.back()) {
            press(display, escape);
            lastDamage(watched, 1000, 150);
        }
    }
    XCloseDisplay(display);
    return 0;
}
