/*
 * Opens libmpv at run time and hands out its functions through one table for the process. The load
 * runs once, on a worker thread: it opens the library, compares its API version, fills the table
 * and then sets a ready flag. Until that flag is set, mpvFunctions answers null, so a half-filled
 * table is never handed out. The future of the load carries an empty text on success or the reason
 * of the failure.
 */
#include "media/media_player_library.h"

#include "diagnostics/im_logger.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <dlfcn.h>

#include <atomic>
#include <clocale>

namespace vontu {

namespace {

QFuture<QString>& libraryLoad() {
    static QFuture<QString> load;
    return load;
}

MpvFunctions& functionTable() {
    static MpvFunctions table;
    return table;
}

std::atomic<bool>& tableReady() {
    static std::atomic<bool> ready{false};
    return ready;
}

// The slot's own type drives the cast, so each pointer gets the signature that the mpv header
// declares. A name that is not found leaves the slot null and answers false.
template <typename F>
bool resolve(void* handle, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

// Runs on a worker thread; answers the reason when the library cannot be used.
QString loadPlaybackLibrary() {
    // RTLD_NOW binds the symbols here, so an unresolved one fails this call and not a later one
    // during playback. The handle is never closed, since the table's pointers lead into the
    // library.
    void* handle = dlopen(VONTU_MPV_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) return QString::fromLocal8Bit(dlerror());
    using VersionFunction = unsigned long (*)();
    const auto version = reinterpret_cast<VersionFunction>(dlsym(handle, "mpv_client_api_version"));
    if (!version) return QStringLiteral("%1 has no mpv_client_api_version").arg(QLatin1String(VONTU_MPV_LIBRARY));
    const unsigned long found = version();
    // The upper 16 bits hold the major version and the lower 16 the minor: 0x20005 gives 2, so 2.5
    // passes against a build made with 2.1, while 1.109 is refused.
    if ((found >> 16) != MPV_CLIENT_API_VERSION >> 16)
        return QStringLiteral("libmpv client API %1 does not match the build's %2")
            .arg(found >> 16)
            .arg(MPV_CLIENT_API_VERSION >> 16);
    MpvFunctions& t = functionTable();
    // The chain stops at the first missing function and leaves the later slots null.
    const bool all = resolve(handle, "mpv_create", t.create) && resolve(handle, "mpv_initialize", t.initialize) &&
                     resolve(handle, "mpv_set_option_string", t.setOptionString) &&
                     resolve(handle, "mpv_set_property_string", t.setPropertyString) &&
                     resolve(handle, "mpv_command", t.command) && resolve(handle, "mpv_command_async", t.commandAsync) &&
                     resolve(handle, "mpv_observe_property", t.observeProperty) &&
                     resolve(handle, "mpv_wait_event", t.waitEvent) &&
                     resolve(handle, "mpv_set_wakeup_callback", t.setWakeupCallback) &&
                     resolve(handle, "mpv_terminate_destroy", t.terminateDestroy) &&
                     resolve(handle, "mpv_error_string", t.errorString) &&
                     resolve(handle, "mpv_render_context_create", t.renderContextCreate) &&
                     resolve(handle, "mpv_render_context_render", t.renderContextRender) &&
                     resolve(handle, "mpv_render_context_set_update_callback", t.renderContextSetUpdateCallback) &&
                     resolve(handle, "mpv_render_context_update", t.renderContextUpdate) &&
                     resolve(handle, "mpv_render_context_free", t.renderContextFree);
    if (!all) return QStringLiteral("%1 lacks a function of the client API").arg(QLatin1String(VONTU_MPV_LIBRARY));
    // Release here pairs with the acquire in mpvFunctions: a thread that sees true also sees every
    // pointer written before it.
    tableReady().store(true, std::memory_order_release);
    return QString();
}

}  // namespace

const MpvFunctions* mpvFunctions() {
    return tableReady().load(std::memory_order_acquire) ? &functionTable() : nullptr;
}

void useMediaPlayerLocale() {
    // Under a locale with a decimal comma, C number parsing stops at the point and reads "0.5" as
    // 0. Qt's application object sets the locale from the environment, so this has to run after
    // that object is built.
    std::setlocale(LC_NUMERIC, "C");
}

void startMediaPlayerLoad() {
    // A plain flag without a lock, so calls belong on one thread. It is never reset: a failed load
    // is not tried again.
    static bool started = false;
    if (started) return;
    started = true;
    libraryLoad() = QtConcurrent::run(loadPlaybackLibrary);
    // The application object as context brings the log call to its thread, so it must exist before
    // the load starts.
    libraryLoad().then(QCoreApplication::instance(), [](const QString& failure) {
        if (!failure.isEmpty())
            ImLogger::instance().log(LogLevel::error, QStringLiteral("MediaPlayer"),
                                     QStringLiteral("playback library unusable: %1").arg(failure));
    });
}

QFuture<QString> mediaPlayerLoading() {
    // Starting first matters: before that the stored future is a default one that belongs to no
    // load.
    startMediaPlayerLoad();
    return libraryLoad();
}

}  // namespace vontu
