#pragma once

#include "media/media_source_gate.h"
#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct mpv_handle;
struct mpv_render_context;

namespace vontu {

// One libmpv player with its video output. Everything is called on the main thread; the
// player's reports reach it there through the library's wake-up call and come out as signals
// and as the values below (each signal fires only when its value changes).
//
// Sources come only through the address gate (MediaSource), so no address of a message ever
// reaches the library unchecked; network sources carry "Accept: */*", certificates are checked
// against the system's trust store, and only the file, http, https, tcp and tls protocols are
// open to the demuxer. The player reads no configuration, scripts or key bindings of the user's.
//
// Video: with video on (the default) the player draws into its own output whenever frameReady()
// fires. Where the windows are drawn with OpenGL (the program sets shared contexts), the output is
// a texture the player renders with its own context in that share group (renderTexture), which a
// widget's context draws; under the offscreen platform, or where no shared context can be made,
// it is the software renderer's picture (renderFrame). A player without video (Options::noVideo,
// for voice) decodes no pictures at all. Tests set Options::noAudio ("ao=null").
//
// Deleting the player stops it at once: its reports end and the library's own shut-down runs on a
// worker thread that nobody waits for.
class MediaPlayer final : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool noVideo = false;   // "vid=no": audio only
        bool noAudio = false;   // "ao=null"
        QStringList extra;      // further "name=value" options for tests and benchmarks
    };

    explicit MediaPlayer(QObject* parent = nullptr);
    MediaPlayer(Options options, QObject* parent = nullptr);
    ~MediaPlayer() override;

    // Opens one source and waits until it is loaded (true) or has failed (false, with
    // errorOccurred). With autoplay false it loads paused. A later open replaces the source.
    QCoro::Task<bool> open(MediaSource source, bool autoplay = true);
    void play();
    void pause();
    void togglePause();
    // Absolute seek in milliseconds.
    void seek(qint64 positionMs);
    // Loops the single file ("loop-file", "loop-playlist" no), or stops looping; may be set before
    // the first open.
    void setLoopFile(bool loop);

    bool isPaused() const { return _paused; }
    bool isPlaying() const { return _opened && !_paused && !_eof; }
    bool isCompleted() const { return _eof; }
    qint64 positionUs() const { return _positionUs; }
    qint64 durationUs() const { return _durationUs; }
    int videoWidth() const { return _videoWidth; }  // 0 until the first frame's size is known
    int videoHeight() const { return _videoHeight; }
    QString lastError() const { return _error; }

    enum class VideoOutput { none, software, openGl };
    // The output this process's players draw into: OpenGL on a platform that draws windows and
    // with a shared context to render in, else the software renderer.
    static VideoOutput videoOutputFor(const QString& platformName, bool sharedContext);
    static VideoOutput preferredVideoOutput();
    // The output this player has: none until the first open (or without video), and the software
    // renderer when the OpenGL one could not be set up.
    VideoOutput videoOutput() const;

    // The current frame drawn at that size (software output); a null image before the first frame
    // or without video.
    QImage renderFrame(QSize size);
    // The current frame rendered at that size into the player's texture (OpenGL output), finished
    // when this returns, with its origin at the top left; 0 before the first frame or with the
    // other output. The context current before the call is current again after it.
    unsigned renderTexture(QSize size);

    // Players alive in the process (the gallery keeps at most five).
    static int liveCount();

signals:
    void playingChanged(bool playing);
    void pausedChanged(bool paused);
    void completedChanged(bool completed);
    void positionChanged(qint64 positionUs);
    void durationChanged(qint64 durationUs);
    void videoWidthChanged(int width);
    void errorOccurred(const QString& error);
    // A new frame is ready to be drawn.
    void frameReady();

private:
    void _setUp();
    void _drainEvents();
    void _fail(const QString& error);
    void _updatePlaying(bool before);
    static void _wakeUp(void* self);
    static void _renderUpdate(void* self);
    bool _createGlRender();
    void _freeRender();

    struct GlOutput;

    Options _options;
    mpv_handle* _mpv = nullptr;
    mpv_render_context* _render = nullptr;
    std::unique_ptr<GlOutput> _gl;
    bool _opened = false;
    bool _loopFile = false;
    bool _paused = true;
    bool _eof = false;
    qint64 _positionUs = 0;
    qint64 _durationUs = 0;
    int _videoWidth = 0;
    int _videoHeight = 0;
    QString _error;
    quint64 _openSerial = 0;
    std::optional<Completion<bool>> _pendingOpen;
    // Cleared first thing in the destructor: the open still awaited then answers false without
    // touching the player.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vontu
