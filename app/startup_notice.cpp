/*
 * Carries the desktop's startup ids through this process and ends a startup notification on X11.
 * The ids are copied from the environment into one static pair, and written back from it when they
 * are to be passed on. Ending a notification builds a "remove" message with the escaped id and
 * sends it to the root window as a row of client messages.
 */
#include "app/startup_notice.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace app {
namespace {

struct StartupIds {
    std::string startupId;
    std::string activationToken;
};

// Holds empty strings until keepStartupIds has run; giving back before that changes nothing.
StartupIds& keptIds() {
    static StartupIds ids;
    return ids;
}

std::string environment(const char* name) {
    // getenv gives null for an unset variable, which must not reach std::string; unset and empty
    // thus look the same afterwards.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void putBack(const char* name, const std::string& value) {
    // An id that was unset stays unset instead of becoming an empty variable.
    if (!value.empty()) {
        ::setenv(name, value.c_str(), 1);
    }
}

// A value of the startup-notification message: a space, a quote or a backslash escaped.
std::string escaped(const std::string& value) {
    std::string text;
    for (const char c : value) {
        if (c == ' ' || c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text;
}

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE here
    // means that the request failed.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    // xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window) {
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> reply(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    return reply ? reply->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

// The message goes to the root window in pieces of 20 bytes, its closing zero included: the
// first of type _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO.
void broadcast(xcb_connection_t* connection, xcb_window_t window, const std::string& message) {
    const xcb_atom_t begin = atomNamed(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atomNamed(connection, "_NET_STARTUP_INFO");
    const xcb_window_t root = rootOf(connection, window);
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE || root == XCB_WINDOW_NONE) {
        return;
    }
    // The closing zero counts: 40 bytes of text make 41, sent as 20, 20 and 1.
    const std::size_t length = message.size() + 1;
    for (std::size_t offset = 0; offset < length; offset += 20) {
        // Zeroed anew for each piece, so the unused bytes of a short last piece are zeros.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        // The same window in every piece lets the receiver join the pieces of one message.
        event.window = window;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.c_str() + offset,
                    std::min<std::size_t>(20, length - offset));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
    // xcb buffers requests; without the flush the events could sit unsent.
    xcb_flush(connection);
}

}  // namespace

void keepStartupIds() {
    keptIds() = {environment("DESKTOP_STARTUP_ID"), environment("XDG_ACTIVATION_TOKEN")};
}

void giveBackStartupIds() {
    putBack("DESKTOP_STARTUP_ID", keptIds().startupId);
    putBack("XDG_ACTIVATION_TOKEN", keptIds().activationToken);
}

void endStartupNotice(const std::string& startupId, const std::string& /*activationToken*/,
                      QWidget* window) {
    // Checked before the native interface is asked for, as the message exists only on X11 and
    // needs both an id and a window to send from.
    if (startupId.empty() || window == nullptr ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    broadcast(x11->connection(), static_cast<xcb_window_t>(window->winId()),
              "remove: ID=" + escaped(startupId));
}

}  // namespace app
