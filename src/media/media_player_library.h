#pragma once

#include <QFuture>
#include <QString>

#include <mpv/client.h>
#include <mpv/render.h>

namespace vontu {

// The functions of libmpv the players call. The library is opened at run time rather than linked:
// it brings a few hundred shared objects with it, and while a thread loads them every other load
// of a shared object waits (the TLS back end, the image plug-ins), so the load runs on a worker
// thread once a session begins (the login page plays nothing), or at the first call of
// mediaPlayerLoading. A library that
// is missing or speaks another client API than the build's is logged as an error when the load
// ends, and every player then reports that failure.
struct MpvFunctions {
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_set_property_string) setPropertyString = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_command_async) commandAsync = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_error_string) errorString = nullptr;
    decltype(&::mpv_render_context_create) renderContextCreate = nullptr;
    decltype(&::mpv_render_context_render) renderContextRender = nullptr;
    decltype(&::mpv_render_context_set_update_callback) renderContextSetUpdateCallback = nullptr;
    decltype(&::mpv_render_context_update) renderContextUpdate = nullptr;
    decltype(&::mpv_render_context_free) renderContextFree = nullptr;
};

// The table once the load has succeeded; null before that or when the library is unusable.
const MpvFunctions* mpvFunctions();

// libmpv needs the "C" numeric locale for the whole process, which the toolkit may have changed
// from the environment; the start-up step sets it.
void useMediaPlayerLocale();
void startMediaPlayerLoad();
// The load of the library: an empty text when it is usable, else the reason.
QFuture<QString> mediaPlayerLoading();

}  // namespace vontu
