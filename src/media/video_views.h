#pragma once

#include "shell/app_icons.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace vontu {

class MediaPlayer;

// The seek arithmetic of both bars: the drawn fraction of a position, and the target of a touch
// at x in a bar of that width (clamped to the bar). Durations and positions in microseconds, the
// target in whole milliseconds; with no duration nothing is drawn and touches seek nowhere.
double playedFraction(qint64 positionUs, qint64 durationUs);
std::optional<qint64> seekTargetMs(qint64 durationUs, double x, double width);

class GlVideoSurface;

// The picture of a player's video output, scaled to fit inside the view and letterboxed on black,
// without controls. It follows the player it is given (another one replaces it). A player with the
// OpenGL output is drawn by an OpenGL widget filling the view, one with the software output by the
// view's own painting.
class VideoOutputView final : public QWidget {
    Q_OBJECT
public:
    explicit VideoOutputView(QWidget* parent = nullptr);
    ~VideoOutputView() override;
    void setPlayer(MediaPlayer* player);
    MediaPlayer* player() const { return _player; }
    // The last frame drawn (null before the first); read back from the OpenGL widget when it draws.
    QImage lastFrame() const;
    // Whether the frames are drawn by the OpenGL widget.
    bool drawsWithOpenGl() const;
    // Draws the current frame now.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect _videoRect() const;
    QPointer<MediaPlayer> _player;
    QImage _frame;
    QMetaObject::Connection _frames;
    GlVideoSurface* _surface = nullptr;
};

// The "LIVE" pill of live photos: light on dark while idle, dark on light while the short video
// plays.
class LiveBadge final : public QWidget {
    Q_OBJECT
public:
    explicit LiveBadge(QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return _active; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _active = false;
};

// The bar of a player's position. Two looks: the gallery's (a light track) and the preview page's
// (a faint track with touch room above and below). Touches and drags seek. Its accessible
// description is the position and the duration ("0:03 / 0:12"), empty without a duration.
class VideoSeekBar final : public QWidget {
    Q_OBJECT
public:
    enum class Look { gallery, preview };
    explicit VideoSeekBar(Look look, QWidget* parent = nullptr);
    // Follows the player given, and is empty without one.
    void setPlayer(MediaPlayer* player);
    MediaPlayer* player() const { return _player; }
    double fraction() const { return playedFraction(_positionUs, _durationUs); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void _seekAt(double x);
    void _describe();
    Look _look;
    QPointer<MediaPlayer> _player;
    qint64 _positionUs = 0;
    qint64 _durationUs = 0;
    QList<QMetaObject::Connection> _connections;
};

// The error view of a video that cannot be played: "视频加载失败" over "点击重试"; a click runs
// the retry.
class VideoErrorView final : public QAbstractButton {
    Q_OBJECT
public:
    explicit VideoErrorView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One video page of the gallery: the error view when failed, a spinner until ready, else the
// output with a play mark while paused. A click toggles play and pause, then runs the tap
// callback. It follows the player currently held for its index (setPlayer). Its accessible
// description tells which of those it shows: 加载中, 播放中, 已暂停 or 加载失败.
class VideoView final : public QAbstractButton {
    Q_OBJECT
public:
    VideoView(std::function<void()> onTap, std::function<void()> onRetry, QWidget* parent = nullptr);
    void setState(MediaPlayer* player, bool ready, bool failed);
    enum class Showing { spinner, video, error };
    Showing showing() const { return _showing; }
    bool playMarkShown() const;
    VideoOutputView* output() const { return _output; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _layout();
    void _tap();
    std::function<void()> _onTap;
    QPointer<MediaPlayer> _player;
    bool _ready = false;
    bool _failed = false;
    Showing _showing = Showing::spinner;
    VideoOutputView* _output;
    QWidget* _spinner;
    VideoErrorView* _error;
    QWidget* _playMark;
    QMetaObject::Connection _playing;
};

// A play symbol in a dark translucent circle, letting clicks through.
QWidget* makePlayMark(QWidget* parent);

// The actions of the media pages' white panels: a symbol over its label, dark.
QToolButton* mediaActionButton(const QString& label, AppIcon icon, QWidget* parent);
// The floating-card shadow: black at 8 %, offset (0, 8), blur 24.
void applyCardShadow(QWidget* card);
// A light-grey line of that size.
QWidget* makeMediaDivider(QSize size, QWidget* parent);

}  // namespace vontu
