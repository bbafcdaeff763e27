// Drags local files onto the window of the X display it runs on (DISPLAY) and drops them there, as
// a file manager would: a drag source of the XDND protocol (version 5) without a pointer grab,
// for end-to-end roads (xdotool cannot drag between two programs).
//
//   xdnd_source --at X,Y [--window ID] [--timeout-ms N] FILE...
//
// X,Y is the drop's position on the root window. The target is the top-most window there that
// announces XdndAware (or the window ID given, decimal or 0x hex). The files are offered as
// "text/uri-list" (file:// addresses, CRLF-separated), handed over through XdndSelection when the
// target asks, during the drag as well as after the drop.
//
// Exit status: 0 once the target finished the drop and took it (prints "dropped"); 2 for bad
// arguments or no display; 3 when no window there takes drops; 4 when the target refused the
// drag or the drop; 5 when the target did not answer in time. Each failure says why on stderr.

#include <xcb/xcb.h>

#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kXdndVersion = 5;

enum Exit : int { kDropped = 0, kUsage = 2, kNoTarget = 3, kRefused = 4, kTimedOut = 5 };

struct Atoms {
    xcb_atom_t aware, selection, enter, position, status, leave, drop, finished, actionCopy, typeList, uriList, targets, atomType;
};

xcb_connection_t* connection = nullptr;
xcb_window_t source = XCB_NONE;
Atoms atoms{};
std::string uriList;

[[noreturn]] void fail(int status, const std::string& why) {
    std::fprintf(stderr, "xdnd_source: %s\n", why.c_str());
    if (connection) xcb_disconnect(connection);
    std::exit(status);
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

xcb_atom_t intern(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply) fail(kUsage, std::string("cannot intern the atom ") + name);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Percent-encodes a path into a file address: unreserved characters and '/' stay as they are.
std::string fileUrl(const std::string& path) {
    std::string url = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

// The XdndAware version of a window, when it has one.
std::optional<uint32_t> awareVersion(xcb_window_t window) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, atoms.aware, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
    std::optional<uint32_t> version;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        version = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return version;
}

// From the root down, the first window under the point that takes drops; a frame or container
// without XdndAware is looked through.
xcb_window_t targetAt(xcb_window_t root, int16_t x, int16_t y) {
    xcb_window_t current = root;
    for (int depth = 0; depth < 32; ++depth) {
        xcb_translate_coordinates_reply_t* reply =
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, root, current, x, y), nullptr);
        const xcb_window_t child = reply ? reply->child : XCB_NONE;
        std::free(reply);
        if (child == XCB_NONE) return XCB_NONE;
        if (awareVersion(child)) return child;
        current = child;
    }
    return XCB_NONE;
}

// A server timestamp: the time of a property change on our own window.
xcb_timestamp_t serverTime() {
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, source, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const bool notify = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        const xcb_timestamp_t time = notify ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
        std::free(event);
        if (notify) return time;
    }
    fail(kUsage, "the display closed the connection");
}

void sendMessage(xcb_window_t target, xcb_atom_t type, const uint32_t (&data)[5]) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = target;
    message.type = type;
    std::memcpy(message.data.data32, data, sizeof data);
    xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// Hands the file list (or the list of what we offer) to whoever asks for XdndSelection.
void answerSelectionRequest(const xcb_selection_request_event_t& request) {
    // An old requestor names no property: the target is used.
    const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_NONE;
    if (request.selection == atoms.selection && request.target == atoms.uriList) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms.uriList, 8, uint32_t(uriList.size()),
                            uriList.data());
        notify.property = property;
    } else if (request.selection == atoms.selection && request.target == atoms.targets) {
        const xcb_atom_t offered[] = {atoms.targets, atoms.uriList};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms.atomType, 32, 2, offered);
        notify.property = property;
    }
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(connection);
}

// Runs the events until a client message of that type comes from the target, answering the
// selection's requests meanwhile; its data, or none once the limit has passed.
std::optional<xcb_client_message_event_t> waitForMessage(xcb_atom_t type, xcb_window_t target, std::chrono::steady_clock::time_point limit) {
    const int fd = xcb_get_file_descriptor(connection);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            std::optional<xcb_client_message_event_t> found;
            switch (event->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST:
                answerSelectionRequest(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                break;
            case XCB_SELECTION_CLEAR:
                std::free(event);
                fail(kRefused, "another client took XdndSelection during the drag");
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == type && message->data.data32[0] == target) found = *message;
                break;
            }
            default:
                break;
            }
            std::free(event);
            if (found) return found;
        }
        if (xcb_connection_has_error(connection)) fail(kUsage, "the display closed the connection");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, int(left));
    }
}

bool parsePoint(const char* text, int& x, int& y) {
    char* end = nullptr;
    x = int(std::strtol(text, &end, 10));
    if (end == text || *end != ',') return false;
    const char* second = end + 1;
    y = int(std::strtol(second, &end, 10));
    return end != second && *end == '\0' && x >= 0 && y >= 0 && x < 0x8000 && y < 0x8000;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::pair<int, int>> at;
    xcb_window_t given = XCB_NONE;
    long timeoutMs = 10000;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--at" && i + 1 < argc) {
            int x = 0;
            int y = 0;
            if (!parsePoint(argv[++i], x, y)) fail(kUsage, "--at takes X,Y on the root window");
            at = {x, y};
        } else if (argument == "--window" && i + 1 < argc) {
            given = xcb_window_t(std::strtoul(argv[++i], nullptr, 0));
            if (given == XCB_NONE) fail(kUsage, "--window takes a window id");
        } else if (argument == "--timeout-ms" && i + 1 < argc) {
            timeoutMs = std::strtol(argv[++i], nullptr, 10);
            if (timeoutMs <= 0) fail(kUsage, "--timeout-ms takes a positive number");
        } else if (!argument.empty() && argument[0] == '-') {
            fail(kUsage, "usage: xdnd_source --at X,Y [--window ID] [--timeout-ms N] FILE...");
        } else {
            if (argument[0] != '/') fail(kUsage, "files are given by absolute path: " + argument);
            files.push_back(argument);
        }
    }
    if (!at || files.empty()) fail(kUsage, "usage: xdnd_source --at X,Y [--window ID] [--timeout-ms N] FILE...");
    for (const std::string& file : files) uriList += fileUrl(file) + "\r\n";

    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) fail(kUsage, "cannot open the display named by DISPLAY");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    atoms = {intern("XdndAware"),    intern("XdndSelection"),  intern("XdndEnter"),    intern("XdndPosition"), intern("XdndStatus"),
             intern("XdndLeave"),    intern("XdndDrop"),       intern("XdndFinished"), intern("XdndActionCopy"),
             intern("XdndTypeList"), intern("text/uri-list"), intern("TARGETS"),      intern("ATOM")};

    // Our window: never shown, it owns the selection and receives the target's answers.
    source = xcb_generate_id(connection);
    const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, source, root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, source, atoms.typeList, XCB_ATOM_ATOM, 32, 1, &atoms.uriList);
    const xcb_timestamp_t time = serverTime();

    xcb_set_selection_owner(connection, source, atoms.selection, time);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atoms.selection), nullptr);
    const bool owned = owner && owner->owner == source;
    std::free(owner);
    if (!owned) fail(kRefused, "XdndSelection could not be owned");

    const auto [x, y] = *at;
    const xcb_window_t target = given != XCB_NONE ? given : targetAt(root, int16_t(x), int16_t(y));
    if (target == XCB_NONE) fail(kNoTarget, "no window that takes drops at " + std::to_string(x) + "," + std::to_string(y));
    const std::optional<uint32_t> aware = awareVersion(target);
    if (!aware || *aware < 3) fail(kNoTarget, "the window " + hex(target) + " does not take drops of XDND version 3 or later");
    const uint32_t version = *aware < kXdndVersion ? *aware : kXdndVersion;

    // One type, named in the message itself (more than three would go through XdndTypeList).
    sendMessage(target, atoms.enter, {source, version << 24, atoms.uriList, XCB_NONE, XCB_NONE});
    sendMessage(target, atoms.position, {source, 0, (uint32_t(x) << 16) | uint32_t(y), time, atoms.actionCopy});
    const auto deadline = [timeoutMs] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs); };
    const auto status = waitForMessage(atoms.status, target, deadline());
    if (!status) {
        sendMessage(target, atoms.leave, {source, 0, 0, 0, 0});
        fail(kTimedOut, "no XdndStatus from the window " + hex(target) + " within " + std::to_string(timeoutMs) + " ms");
    }
    if (!(status->data.data32[1] & 1)) {
        sendMessage(target, atoms.leave, {source, 0, 0, 0, 0});
        fail(kRefused, "the window " + hex(target) + " does not accept the files at " + std::to_string(x) + "," + std::to_string(y));
    }

    sendMessage(target, atoms.drop, {source, 0, time, 0, 0});
    const auto finished = waitForMessage(atoms.finished, target, deadline());
    if (!finished) fail(kTimedOut, "no XdndFinished from the window " + hex(target) + " within " + std::to_string(timeoutMs) + " ms");
    // Version 5 tells whether the drop was taken; older targets only say they are done.
    if (version >= 5 && !(finished->data.data32[1] & 1)) fail(kRefused, "the window " + hex(target) + " did not take the drop");

    std::printf("dropped\n");
    std::fflush(stdout);
    xcb_disconnect(connection);
    return kDropped;
}
