/*
 * Activates a visible window on X11 in one of two ways. When a window manager is found, a client
 * message to the root asks it to do the work; without one, the window is restacked and focused
 * directly, since nobody would answer the message.
 */
#include "shell/notifications/user_activation.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace vontu {

namespace {

// Waits for the server's reply, so a call costs a round trip. A missing atom is created, which
// leaves XCB_ATOM_NONE for a failed request.
xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// Whether a window manager says it runs (it keeps _NET_SUPPORTING_WM_CHECK on the root).
bool windowManagerRuns(xcb_connection_t* connection, xcb_window_t root) {
    const xcb_atom_t check = atomNamed(connection, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    // The length is in bytes: one 32-bit window id gives 4, while an absent property or one of
    // another type gives 0.
    const bool runs = reply && xcb_get_property_value_length(reply) >= 4;
    free(reply);
    return runs;
}

}  // namespace

void activateForUser(QWindow* window) {
    if (!window || !window->isVisible()) return;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return;
    const xcb_window_t root = screens.data->root;
    if (windowManagerRuns(connection, root)) {
        // _NET_ACTIVE_WINDOW with source 2: on the user's behalf, as a task bar asks.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = atomNamed(connection, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // These two masks on the root deliver the event to the window manager, which selects for
        // substructure redirection there.
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // X refuses focus to a window that is not viewable, one reason for the visibility check at
        // the top.
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    }
    // XCB buffers requests, so without the flush they could wait until later traffic.
    xcb_flush(connection);
}

}  // namespace vontu
