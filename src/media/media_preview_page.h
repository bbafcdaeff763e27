#pragma once

#include "media/media_player.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QPushButton;
class QToolButton;

namespace vontu {

class VideoErrorView;
class VideoOutputView;
class VideoSeekBar;

// One video full window on black, from a web address or a local path that passes the address
// gate (the page never decrypts): a spinner until the first frame, then the video with a play
// mark while paused, or the error view whose tap builds a new player. A tap on the content closes
// the page before the video is ready and toggles play and pause after; the close control, "关闭"
// and Escape close it; "保存" saves the video into the album and does nothing while a save runs.
// Closing disposes the player.
class MediaPreviewPage final : public QWidget {
    Q_OBJECT
public:
    // localFileAllowed: the path is the user's own pick (the moment being published).
    explicit MediaPreviewPage(const QString& url, bool localFileAllowed = false, QWidget* parent = nullptr);
    ~MediaPreviewPage() override;

    // Pushed as an ordinary page on the context's navigator.
    static void open(const QWidget* context, const QString& url, bool localFileAllowed = false);

    QString url() const { return _url; }
    bool isPlaying() const { return _playing; }
    bool isSaving() const { return _saving; }
    bool hasError() const { return _hasError; }
    bool isInitialized() const { return _initialized; }
    MediaPlayer* player() const { return _player.get(); }
    QToolButton* saveButton() const { return _save; }

    // Disposes a player there is, then builds and opens a new one.
    void initPlayer();
    QCoro::Task<> saveToAlbum();

    // Options of the players this page makes (tests: no audio).
    static void setPlayerOptions(MediaPlayer::Options options);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _close();
    void _onContentTap();
    void _refresh();
    static QCoro::Task<> _openPlayer(QPointer<MediaPreviewPage> self, MediaPlayer* player);

    QString _url;
    bool _localAllowed;
    bool _playing = false;
    bool _saving = false;
    bool _hasError = false;
    bool _initialized = false;
    std::unique_ptr<MediaPlayer> _player;
    VideoOutputView* _output;
    VideoErrorView* _error;
    QWidget* _spinner;
    QWidget* _playMark;
    VideoSeekBar* _bar;
    QWidget* _card;
    QToolButton* _save;
    QToolButton* _closeBottom;
    QPushButton* _closeTop;
};

}  // namespace vontu
