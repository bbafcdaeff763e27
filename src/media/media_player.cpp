/*
 * Plays media through libmpv and hands its video out as an OpenGL texture or, where that is not
 * possible, as a software-drawn image. The first open loads the library, creates the handle and
 * its renderer, and starts the file; its result arrives later, as an event. Library threads do no
 * more than post to the main loop, where _drainEvents turns events into fields and signals and
 * completes the waiting open. Because a signal handler or a resumed coroutine may delete the
 * player, code that continues after one checks the shared _alive flag first. Teardown runs in a
 * fixed order: the renderer goes first, then the callback, then the handle.
 */
#include "media/media_player.h"

#include "media/media_player_library.h"

#include "diagnostics/im_logger.h"

#include <QCoroFuture>
#include <QFile>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QThreadPool>

#include <mpv/render_gl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vontu {

namespace {

std::atomic<int> gLivePlayers{0};

// Property ids of the observed reports.
enum : quint64 { kPauseId = 1, kEofId, kTimeId, kDurationId, kWidthId, kHeightId };
// Load commands get reply ids above this base, so serial 1 gives 1001. Seek and pause commands use
// 0, which keeps their failures from being taken for a failed open.
constexpr quint64 kLoadReplyBase = 1000;

// Takes the first bundle that exists, as its place differs between systems. Empty when none does,
// and _setUp then leaves the library's own default in force.
QString systemCaFile() {
    for (const char* candidate : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                  "/etc/ssl/cert.pem"}) {
        if (QFile::exists(QString::fromLatin1(candidate))) return QString::fromLatin1(candidate);
    }
    return QString();
}

// Zero and negative times give 0, and so does NaN, since its comparison is false. 1.5 s becomes
// 1500000.
qint64 microseconds(double seconds) {
    return seconds > 0 ? static_cast<qint64>(seconds * 1000000.0) : 0;
}

void freeFrameBuffer(void* buffer) {
    std::free(buffer);
}

// Called by the library with the pointer given in mpv_opengl_init_params, so that context has to
// stay at its address as long as the renderer lives.
void* glProcAddress(void* context, const char* name) {
    return reinterpret_cast<void*>(static_cast<QOpenGLContext*>(context)->getProcAddress(name));
}

void logWarning(const QString& text) {
    ImLogger::instance().log(LogLevel::warn, QStringLiteral("MediaPlayer"), text);
}

}  // namespace

// The player's own context in the program's share group, on a surface of its own: the library's
// renderer keeps objects that are not shared (vertex arrays, framebuffers), so it always renders
// with this context; only the finished texture is drawn by the views' contexts.
struct MediaPlayer::GlOutput {
    // Members are destroyed in reverse order: the framebuffer goes before the context, and the
    // context before the surface it was made current on.
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> target;
};

namespace {

// Makes the player's context current and brings back whatever was current before.
class CurrentContext final {
public:
    explicit CurrentContext(QOpenGLContext& context, QOffscreenSurface& surface)
        : _previous(QOpenGLContext::currentContext()), _previousSurface(_previous ? _previous->surface() : nullptr) {
        // The previous context was read in the initializer list, before this call replaces it.
        _ok = context.makeCurrent(&surface);
        _context = &context;
    }
    ~CurrentContext() {
        // Views may be in the middle of their own drawing, so their context is restored. With no
        // earlier context, ours is released, provided it was made current at all.
        if (_previous && _previousSurface) _previous->makeCurrent(_previousSurface);
        else if (_ok) _context->doneCurrent();
    }
    bool ok() const { return _ok; }

private:
    QOpenGLContext* _previous;
    QSurface* _previousSurface;
    QOpenGLContext* _context = nullptr;
    bool _ok = false;
};

}  // namespace

// Decides from its arguments alone, so the choice can be checked without a window system. OpenGL
// needs a global share context, since the views could not draw the player's texture otherwise.
MediaPlayer::VideoOutput MediaPlayer::videoOutputFor(const QString& platformName, bool sharedContext) {
    // The offscreen platform draws windows into memory; its contexts, where it has any, are not
    // the ones the windows are drawn with.
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal")) return VideoOutput::software;
    return sharedContext ? VideoOutput::openGl : VideoOutput::software;
}

MediaPlayer::VideoOutput MediaPlayer::preferredVideoOutput() {
    return videoOutputFor(QGuiApplication::platformName(), QOpenGLContext::globalShareContext() != nullptr);
}

// _gl is set only together with a working OpenGL renderer, so a renderer without it is the
// software one.
MediaPlayer::VideoOutput MediaPlayer::videoOutput() const {
    if (!_render) return VideoOutput::none;
    return _gl ? VideoOutput::openGl : VideoOutput::software;
}

MediaPlayer::MediaPlayer(QObject* parent) : MediaPlayer(Options{}, parent) {}

// Creates nothing in the library yet; the handle is made by the first open, once the library is
// loaded.
MediaPlayer::MediaPlayer(Options options, QObject* parent) : QObject(parent), _options(std::move(options)) {
    ++gLivePlayers;
}

// The flag is cleared first, so that an open or an event loop that still holds it stops before
// touching members.
MediaPlayer::~MediaPlayer() {
    *_alive = false;
    --gLivePlayers;
    if (const MpvFunctions* f = mpvFunctions(); f && _mpv) {
        // libmpv requires the render context to be freed before its handle is destroyed.
        _freeRender();
        // From here no library thread calls into this object, though the handle lives on for a
        // while.
        f->setWakeupCallback(_mpv, nullptr, nullptr);
        // The handle and the function are copied for the pool task, which runs when this object
        // may be gone.
        mpv_handle* handle = _mpv;
        auto destroy = f->terminateDestroy;
        // The library's shut-down joins its threads; nobody needs to wait for it.
        QThreadPool::globalInstance()->start([handle, destroy] { destroy(handle); });
    }
    // Releases an open that still waits, which then answers false instead of hanging.
    if (_pendingOpen) _pendingOpen->complete(false);
}

void MediaPlayer::_freeRender() {
    const MpvFunctions* f = mpvFunctions();
    if (!_render || !f) return;
    // The callback is removed before the renderer goes, so no new frame notice is posted while it
    // is taken down.
    f->renderContextSetUpdateCallback(_render, nullptr, nullptr);
    if (_gl) {
        // The renderer's objects belong to the player's context, which must be current while they go.
        CurrentContext current(_gl->context, _gl->surface);
        f->renderContextFree(_render);
        _gl->target.reset();
    } else {
        f->renderContextFree(_render);
    }
    _render = nullptr;
    _gl.reset();
}

// On failure _render is null and _gl stays empty, which lets _setUp try the software renderer from
// a clean state.
bool MediaPlayer::_createGlRender() {
    QOpenGLContext* share = QOpenGLContext::globalShareContext();
    if (!share) return false;
    auto gl = std::make_unique<GlOutput>();
    // Surface and context take the share context's format, since contexts with differing formats
    // may fail to share or to be made current.
    gl->surface.setFormat(share->format());
    gl->surface.create();
    gl->context.setFormat(share->format());
    gl->context.setShareContext(share);
    if (!gl->surface.isValid() || !gl->context.create()) {
        logWarning(QStringLiteral("no OpenGL context for video; drawing it in software"));
        return false;
    }
    // The renderer loads its OpenGL functions and creates its objects during creation, so the
    // context has to be current here. Declared after gl, this guard also ends before gl does on
    // the early returns.
    CurrentContext current(gl->context, gl->surface);
    if (!current.ok()) {
        logWarning(QStringLiteral("the video context cannot be made current; drawing it in software"));
        return false;
    }
    mpv_opengl_init_params init{&glProcAddress, &gl->context};
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const MpvFunctions* f = mpvFunctions();
    if (const int r = f->renderContextCreate(&_render, _mpv, params); r < 0) {
        _render = nullptr;
        logWarning(QStringLiteral("the OpenGL video renderer failed (%1); drawing video in software")
                       .arg(QString::fromUtf8(f->errorString(r))));
        return false;
    }
    // Moving the pointer leaves GlOutput at its address, so the context pointer held by the
    // library stays valid.
    _gl = std::move(gl);
    return true;
}

int MediaPlayer::liveCount() {
    return gLivePlayers.load();
}

void MediaPlayer::_wakeUp(void* self) {
    // Runs on a thread of the library: only posts to the main loop, where the events are read.
    // The player unregisters this call before it goes, and posted calls die with it.
    auto* player = static_cast<MediaPlayer*>(self);
    QMetaObject::invokeMethod(player, [player] { player->_drainEvents(); }, Qt::QueuedConnection);
}

// Runs on a library thread, where render functions must not be called, so the work is posted. The
// update call on the main loop then tells whether there is a frame to draw; other updates emit
// nothing.
void MediaPlayer::_renderUpdate(void* self) {
    auto* player = static_cast<MediaPlayer*>(self);
    QMetaObject::invokeMethod(
        player,
        [player] {
            const MpvFunctions* f = mpvFunctions();
            // The renderer may have been freed between the posting and this call.
            if (!f || !player->_render) return;
            if (f->renderContextUpdate(player->_render) & MPV_RENDER_UPDATE_FRAME) emit player->frameReady();
        },
        Qt::QueuedConnection);
}

// Leaves _mpv null when creation or initialization fails, which open reports; the next open then
// tries again. The options are set before initialize because several of them have no effect
// afterwards.
void MediaPlayer::_setUp() {
    const MpvFunctions* f = mpvFunctions();
    _mpv = f->create();
    if (!_mpv) return;
    auto set = [&](const char* name, const QString& value) { f->setOptionString(_mpv, name, value.toUtf8().constData()); };
    // Nothing of the user's own set-up of the library, and nothing it could run by itself.
    set("config", QStringLiteral("no"));
    set("load-scripts", QStringLiteral("no"));
    set("ytdl", QStringLiteral("no"));
    set("input-default-bindings", QStringLiteral("no"));
    set("input-vo-keyboard", QStringLiteral("no"));
    set("osc", QStringLiteral("no"));
    set("terminal", QStringLiteral("no"));
    set("tls-verify", QStringLiteral("yes"));
    const QString ca = systemCaFile();
    if (!ca.isEmpty()) set("tls-ca-file", ca);
    // Limits what a media file or playlist can make the demuxer open. The brackets keep the commas
    // inside this one value; without them the list would be split into separate options.
    const QString protocols = QStringLiteral("protocol_whitelist=[file,http,https,tcp,tls]");
    set("demuxer-lavf-o", protocols);
    set("stream-lavf-o", protocols);
    // The last frame stays and "eof-reached" reports the end; the player stays alive between files.
    set("keep-open", QStringLiteral("yes"));
    set("idle", QStringLiteral("yes"));
    set("hwdec", QStringLiteral("no"));
    set("vo", QStringLiteral("libmpv"));
    if (_options.noVideo) set("vid", QStringLiteral("no"));
    if (_options.noAudio) set("ao", QStringLiteral("null"));
    // A machine without a sound device still plays, silently and at its pace, rather than ending
    // the file at once as though it held nothing.
    set("audio-fallback-to-null", QStringLiteral("yes"));
    // Applied last, so an extra option overrides the ones above. The split is at the first '=':
    // "a=b=c" sets a to "b=c". An entry with no '=' or with an empty name is skipped.
    for (const QString& option : _options.extra) {
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        if (eq > 0) set(option.left(eq).toUtf8().constData(), option.mid(eq + 1));
    }
    if (f->initialize(_mpv) < 0) {
        f->terminateDestroy(_mpv);
        _mpv = nullptr;
        return;
    }
    // Each property reports under its own id, which _drainEvents switches on. The format fixes the
    // type behind the data pointer there: int for a flag, double for times, int64_t for sizes.
    f->observeProperty(_mpv, kPauseId, "pause", MPV_FORMAT_FLAG);
    f->observeProperty(_mpv, kEofId, "eof-reached", MPV_FORMAT_FLAG);
    f->observeProperty(_mpv, kTimeId, "time-pos", MPV_FORMAT_DOUBLE);
    f->observeProperty(_mpv, kDurationId, "duration", MPV_FORMAT_DOUBLE);
    f->observeProperty(_mpv, kWidthId, "width", MPV_FORMAT_INT64);
    f->observeProperty(_mpv, kHeightId, "height", MPV_FORMAT_INT64);
    f->setWakeupCallback(_mpv, &MediaPlayer::_wakeUp, this);
    if (!_options.noVideo) {
        // The software renderer is tried both when OpenGL is not preferred and when its set-up
        // failed. If that fails too, _render stays null and videoOutput answers none.
        if (preferredVideoOutput() != VideoOutput::openGl || !_createGlRender()) {
            mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                         {MPV_RENDER_PARAM_INVALID, nullptr}};
            if (f->renderContextCreate(&_render, _mpv, params) < 0) _render = nullptr;
        }
        if (_render) f->renderContextSetUpdateCallback(_render, &MediaPlayer::_renderUpdate, this);
    }
}

// Answers true once the file is loaded, and false on failure, when a newer open replaces this one,
// or when the player is destroyed meanwhile. The first call may also wait for the library itself
// to load.
QCoro::Task<bool> MediaPlayer::open(MediaSource source, bool autoplay) {
    // A shared copy of the flag, readable after the player is gone.
    const std::shared_ptr<bool> alive = _alive;
    if (!mpvFunctions()) {
        const QString failure = co_await mediaPlayerLoading();
        if (!*alive) co_return false;
        if (!failure.isEmpty() || !mpvFunctions()) {
            _fail(failure.isEmpty() ? QStringLiteral("playback library unusable") : failure);
            co_return false;
        }
    }
    if (!_mpv) {
        _setUp();
        // A loop setting made before the handle existed was just remembered; it reaches the
        // library here.
        if (_loopFile) setLoopFile(true);
    }
    const MpvFunctions* f = mpvFunctions();
    if (!_mpv) {
        _fail(QStringLiteral("player could not be created"));
        co_return false;
    }
    // One open waits at a time: the earlier one ends with false before the new one takes its
    // place.
    if (_pendingOpen) _pendingOpen->complete(false);
    Completion<bool> done;
    _pendingOpen = done;
    _opened = false;
    _eof = false;
    _error.clear();
    // A player is reused for several files, so a local file clears the header left by an earlier
    // network one.
    f->setPropertyString(_mpv, "http-header-fields", source.isNetwork() ? "Accept: */*" : "");
    // Set before the load, so a file opened without autoplay does not start and then stop.
    f->setPropertyString(_mpv, "pause", autoplay ? "no" : "yes");
    const QByteArray location = source.location.toUtf8();
    const char* args[] = {"loadfile", location.constData(), "replace", nullptr};
    // A fresh number per load gives its reply an id of its own.
    ++_openSerial;
    const int sent = f->commandAsync(_mpv, kLoadReplyBase + _openSerial, args);
    // The command was not queued, so no reply or event will follow; the waiting entry is dropped
    // here.
    if (sent < 0) {
        _pendingOpen.reset();
        _fail(QString::fromUtf8(f->errorString(sent)));
        co_return false;
    }
    // Waits on the local copy, as _pendingOpen may by then belong to a newer open or be gone with
    // the player.
    const bool ok = co_await done;
    co_return *alive && ok;
}

// Only asks the library; _paused and the signals follow when the property report is drained.
void MediaPlayer::play() {
    if (const MpvFunctions* f = mpvFunctions(); f && _mpv) f->setPropertyString(_mpv, "pause", "no");
}

void MediaPlayer::pause() {
    if (const MpvFunctions* f = mpvFunctions(); f && _mpv) f->setPropertyString(_mpv, "pause", "yes");
}

// The library flips its own state. Working from _paused could repeat the old state, since that
// field lags until the report is read.
void MediaPlayer::togglePause() {
    if (const MpvFunctions* f = mpvFunctions(); f && _mpv) {
        const char* args[] = {"cycle", "pause", nullptr};
        f->commandAsync(_mpv, 0, args);
    }
}

void MediaPlayer::seek(qint64 positionMs) {
    const MpvFunctions* f = mpvFunctions();
    if (!f || !_mpv) return;
    // Milliseconds become seconds with three decimals, in the C locale whatever the user's
    // settings: 1500 gives "1.500".
    const QByteArray seconds = QByteArray::number(static_cast<double>(positionMs) / 1000.0, 'f', 3);
    const char* args[] = {"seek", seconds.constData(), "absolute", nullptr};
    f->commandAsync(_mpv, 0, args);
}

// Callable before the first open: the wish is kept in _loopFile, and open calls this again once
// the handle exists.
void MediaPlayer::setLoopFile(bool loop) {
    _loopFile = loop;
    const MpvFunctions* f = mpvFunctions();
    if (!f || !_mpv) return;
    f->setPropertyString(_mpv, "loop-file", loop ? "inf" : "no");
    f->setPropertyString(_mpv, "loop-playlist", "no");
}

// The text is stored before the signal, so handlers can read it. A handler may delete the player,
// so callers check the flag before using members again.
void MediaPlayer::_fail(const QString& error) {
    _error = error;
    emit errorOccurred(error);
}

// The caller passes isPlaying() as it was before its change, so the signal goes out on a real flip
// and not for each field that feeds it.
void MediaPlayer::_updatePlaying(bool before) {
    if (isPlaying() != before) emit playingChanged(isPlaying());
}

// Empties the queue on each call, because several library wake-ups may stand for any number of
// events.
void MediaPlayer::_drainEvents() {
    const MpvFunctions* f = mpvFunctions();
    if (!f || !_mpv) return;
    const std::shared_ptr<bool> alive = _alive;
    while (*alive) {
        // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty, so the main
        // loop is not held up.
        mpv_event* event = f->waitEvent(_mpv, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) return;
        const bool wasPlaying = isPlaying();
        switch (event->event_id) {
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* p = static_cast<mpv_event_property*>(event->data);
            // A property that is unavailable, such as the duration with no file loaded, comes
            // without data and is read as false or 0 below.
            const bool has = p->format != MPV_FORMAT_NONE && p->data;
            switch (event->reply_userdata) {
            case kPauseId: {
                const bool paused = has && *static_cast<int*>(p->data) != 0;
                if (paused != _paused) {
                    _paused = paused;
                    emit pausedChanged(paused);
                    // The signal above may have deleted the player, so the flag is asked before
                    // members are used.
                    if (*alive) _updatePlaying(wasPlaying);
                }
                break;
            }
            case kEofId: {
                const bool eof = has && *static_cast<int*>(p->data) != 0;
                if (eof != _eof) {
                    _eof = eof;
                    emit completedChanged(eof);
                    if (*alive) _updatePlaying(wasPlaying);
                }
                break;
            }
            case kTimeId: {
                const qint64 us = has ? microseconds(*static_cast<double*>(p->data)) : 0;
                // Positions are compared after conversion to whole microseconds, so an unchanged
                // one emits nothing.
                if (us != _positionUs) {
                    _positionUs = us;
                    emit positionChanged(us);
                }
                break;
            }
            case kDurationId: {
                const qint64 us = has ? microseconds(*static_cast<double*>(p->data)) : 0;
                if (us != _durationUs) {
                    _durationUs = us;
                    emit durationChanged(us);
                }
                break;
            }
            case kWidthId: {
                const int width = has ? static_cast<int>(*static_cast<int64_t*>(p->data)) : 0;
                if (width != _videoWidth) {
                    _videoWidth = width;
                    emit videoWidthChanged(width);
                }
                break;
            }
            case kHeightId: _videoHeight = has ? static_cast<int>(*static_cast<int64_t*>(p->data)) : 0; break;
            default: break;
            }
            break;
        }
        case MPV_EVENT_FILE_LOADED:
            _opened = true;
            _updatePlaying(wasPlaying);
            if (*alive && _pendingOpen) {
                // The entry is taken out before it is completed: the resumed caller may open
                // another file at once, and its new entry must not be cleared here.
                auto done = *_pendingOpen;
                _pendingOpen.reset();
                done.complete(true);
            }
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<mpv_event_end_file*>(event->data);
            // Ends for other reasons, such as a file replaced by a newer load, are no failure.
            // Normal playback to the end is reported through "eof-reached" instead.
            if (end->reason != MPV_END_FILE_REASON_ERROR) break;
            _opened = false;
            _updatePlaying(wasPlaying);
            if (!*alive) return;
            _fail(QString::fromUtf8(f->errorString(end->error)));
            if (*alive && _pendingOpen) {
                auto done = *_pendingOpen;
                _pendingOpen.reset();
                done.complete(false);
            }
            break;
        }
        case MPV_EVENT_COMMAND_REPLY:
            // Just a failed load matters here. A successful reply says the command was accepted,
            // not that the file opened, so the open goes on waiting for MPV_EVENT_FILE_LOADED.
            if (event->reply_userdata > kLoadReplyBase && event->error < 0) {
                _fail(QString::fromUtf8(f->errorString(event->error)));
                if (*alive && _pendingOpen) {
                    auto done = *_pendingOpen;
                    _pendingOpen.reset();
                    done.complete(false);
                }
            }
            break;
        default: break;
        }
    }
}

// Answers 0 when there is nothing to draw: no OpenGL renderer, no known video width, or an empty
// size. The texture stays the player's: it is drawn over by the next call and deleted when the
// size changes or the renderer is freed.
unsigned MediaPlayer::renderTexture(QSize size) {
    const MpvFunctions* f = mpvFunctions();
    if (!f || !_render || !_gl || _videoWidth <= 0 || size.isEmpty()) return 0;
    CurrentContext current(_gl->context, _gl->surface);
    if (!current.ok()) return 0;
    // The framebuffer is kept between frames and rebuilt when the size changes. The old one is
    // released first, so two are not held at once.
    if (!_gl->target || _gl->target->size() != size) {
        _gl->target.reset();
        _gl->target = std::make_unique<QOpenGLFramebufferObject>(size);
        if (!_gl->target->isValid()) {
            _gl->target.reset();
            return 0;
        }
    }
    mpv_opengl_fbo fbo{static_cast<int>(_gl->target->handle()), size.width(), size.height(), 0};
    int flip = 0;
    // Drawn on the main loop: the library's default waits there until the frame's display time,
    // which leaves the window (and assistive tools) almost no time between frames.
    int block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (f->renderContextRender(_render, params) < 0) return 0;
    // Another context draws the texture next: the frame must be complete before it does.
    _gl->context.functions()->glFinish();
    return _gl->target->texture();
}

// The software counterpart of renderTexture; it answers a null image when the renderer is the
// OpenGL one.
QImage MediaPlayer::renderFrame(QSize size) {
    const MpvFunctions* f = mpvFunctions();
    if (!f || !_render || _gl || _videoWidth <= 0 || size.isEmpty()) return QImage();
    const int width = size.width();
    const int height = size.height();
    // Four bytes a pixel, rounded up to a multiple of 64: a width of 100 needs 400 bytes and gets
    // 448. This keeps rows aligned and makes the total a multiple of the alignment, as
    // aligned_alloc asks.
    const size_t stride = ((static_cast<size_t>(width) * 4 + 63) / 64) * 64;
    // One row more than drawn: some scalers write past the last row's end.
    void* buffer = std::aligned_alloc(64, stride * static_cast<size_t>(height + 1));
    if (!buffer) return QImage();
    int frameSize[2] = {width, height};
    // Blue, green, red and an unused byte in memory order, which is how Format_RGB32 lies on a
    // little-endian machine.
    char format[] = "bgr0";
    size_t strideValue = stride;
    int block = 0;  // as in renderTexture: the main loop never waits for a frame's time
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, frameSize},
                                 {MPV_RENDER_PARAM_SW_FORMAT, format},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &strideValue},
                                 {MPV_RENDER_PARAM_SW_POINTER, buffer},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (f->renderContextRender(_render, params) < 0) {
        // No image owns the buffer yet, so it is freed by hand.
        std::free(buffer);
        return QImage();
    }
    // The image wraps the buffer without copying it; freeFrameBuffer runs when the last copy
    // sharing it goes, so a frame may outlive the player.
    return QImage(static_cast<uchar*>(buffer), width, height, static_cast<qsizetype>(stride), QImage::Format_RGB32,
                  freeFrameBuffer, buffer);
}

}  // namespace vontu
