/*
 * Shows a player's video and the controls around it: play mark, seek bar, live badge and error
 * page. VideoView is the frame: setState stores what it is told, and _layout turns that into
 * error, spinner or video and hands the player to VideoOutputView only for video. VideoOutputView
 * then pulls a picture from the player on each frameReady, either as an OpenGL texture for
 * GlVideoSurface or as a QImage it paints itself. VideoSeekBar follows the same kind of player
 * through its signals and sends seeks back. Player pointers are compared first, so setting the
 * same one again keeps the connections.
 */
#include "media/video_views.h"

#include "media/media_player.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "platform/pixels.h"
#include "shell/scale_service.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QOpenGLFunctions>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
#include <QToolButton>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {

constexpr int kSpinnerSize = 64;

// "m:ss" of a whole number of seconds, as the bars tell their position to assistive tools.
QString clockOf(qint64 us) {
    const qint64 seconds = std::max<qint64>(0, us / 1000000);
    // 125,500,000 us is 125 whole seconds and reads 2:05. Minutes are not split into hours, so one
    // hour reads 60:00.
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void paintPlayGlyph(QPainter& p, QPointF centre, double radius, QColor fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
    QPainterPath triangle;
    const double r = radius * 0.45;
    // The triangle reaches 0.6 r to the left and a full r to the right. That puts its centre of
    // mass within 0.07 r of the circle's centre, so it looks centred although its outline is
    // shifted.
    triangle.moveTo(centre.x() - r * 0.6, centre.y() - r);
    triangle.lineTo(centre.x() + r, centre.y());
    triangle.lineTo(centre.x() - r * 0.6, centre.y() + r);
    triangle.closeSubpath();
    p.setBrush(AppColors::white());
    p.drawPath(triangle);
}

// Lets the mouse through, so a click on the mark lands on the widget beneath it and the mark needs
// no handler.
class PlayMark final : public QWidget {
public:
    explicit PlayMark(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(72, 72);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor shade = AppColors::black();
        shade.setAlphaF(0.45);
        // The radius is one pixel short of half the width, which leaves room for the smoothed
        // edge.
        paintPlayGlyph(p, rect().center() + QPointF(0.5, 0.5), width() / 2.0 - 1, shade);
    }
};

}  // namespace

// Works in whole milliseconds, so a duration below 1000 us counts as unknown and gives 0. Position
// 1,500,000 us of 6,000,000 us is 1500 / 6000, or 0.25; a position past the end is held at 1.
double playedFraction(qint64 positionUs, qint64 durationUs) {
    const qint64 durationMs = durationUs / 1000;
    if (durationMs <= 0) return 0.0;
    return std::clamp(double(positionUs / 1000) / double(durationMs), 0.0, 1.0);
}

// Takes the duration in microseconds but answers in milliseconds. With 60,000,000 us, x = 50 on a
// bar 200 wide gives 15000. Without a known duration or a width there is no place to seek to,
// hence nullopt.
std::optional<qint64> seekTargetMs(qint64 durationUs, double x, double width) {
    const qint64 durationMs = durationUs / 1000;
    if (durationMs <= 0 || width <= 0) return std::nullopt;
    // A drag can leave the bar on either side, and x then stands for the start or the end.
    const double clamped = std::clamp(x, 0.0, width);
    return static_cast<qint64>(std::llround(double(durationMs) * clamped / width));
}

// PlayMark is private to this file, so other code gets it as a plain QWidget owned by parent.
QWidget* makePlayMark(QWidget* parent) {
    return new PlayMark(parent);
}

QToolButton* mediaActionButton(const QString& label, AppIcon icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(label);
    button->setAccessibleName(label);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIcon(QIcon(AppIcons::pixmap(icon, 22, AppColors::textPrimary())));
    button->setIconSize(QSize(22, 22));
    button->setFont(AppTextStyles::make(11, QFont::Normal, 1.3).font);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // Expanding lets buttons placed in one row share its width instead of keeping to the length of
    // their labels.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return button;
}

void applyCardShadow(QWidget* card) {
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 8);
    QColor shade = AppColors::black();
    shade.setAlphaF(0.08);
    shadow->setColor(shade);
    // The card takes ownership of the effect. A widget holds one graphics effect at a time, so
    // this replaces and deletes an earlier one.
    card->setGraphicsEffect(shadow);
}

// A side of zero or less is left for the layout to stretch: a size of 0 x 1 makes a horizontal
// line one pixel high.
QWidget* makeMediaDivider(QSize size, QWidget* parent) {
    auto* divider = new QWidget(parent);
    if (size.width() > 0) divider->setFixedWidth(size.width());
    if (size.height() > 0) divider->setFixedHeight(size.height());
    // Without this a plain child widget does not paint its Window colour, and the line would not
    // show.
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, AppColors::divider());
    divider->setPalette(palette);
    return divider;
}

// Draws the texture a player rendered into, fitted into its rectangle on black.
class GlVideoSurface final : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    explicit GlVideoSurface(QWidget* parent) : QOpenGLWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The blitter's GL objects can be released only while this widget's context is current.
    ~GlVideoSurface() override {
        makeCurrent();
        _blitter.destroy();
        doneCurrent();
    }
    // The texture belongs to the player; it is drawn only while the player is there.
    void present(QPointer<MediaPlayer> player, unsigned texture, QRect videoRect) {
        // The guarded pointer turns null when the player is destroyed, and paintGL then leaves the
        // stale texture number alone.
        _player = std::move(player);
        _texture = texture;
        _videoRect = videoRect;
        update();
    }

protected:
    void initializeGL() override {
        initializeOpenGLFunctions();
        _blitter.create();
    }
    void paintGL() override {
        const QColor black = AppColors::black();
        glClearColor(black.redF(), black.greenF(), black.blueF(), 1.0F);
        glClear(GL_COLOR_BUFFER_BIT);
        // The clear has already run, so with nothing to show the surface is plain black.
        if (!_player || _texture == 0 || !_blitter.isCreated() || _videoRect.isEmpty()) return;
        const qreal dpr = devicePixelRatioF();
        // GL counts the viewport from the bottom edge and in device pixels. In a surface 400 high,
        // a rectangle at y = 40 with height 300 has bottom() 339, which leaves 400 - 339 - 1 = 60
        // below it, or 120 at a ratio of 2.
        const QRect device(QPoint(qRound(_videoRect.x() * dpr), qRound((height() - _videoRect.bottom() - 1) * dpr)),
                           _videoRect.size() * dpr);
        glViewport(device.x(), device.y(), device.width(), device.height());
        _blitter.bind();
        // The identity matrix spreads the texture over the whole viewport, so the viewport alone
        // decides where the video lands.
        _blitter.blit(_texture, QMatrix4x4(), QOpenGLTextureBlitter::OriginTopLeft);
        _blitter.release();
    }

private:
    QOpenGLTextureBlitter _blitter;
    QPointer<MediaPlayer> _player;
    unsigned _texture = 0;
    QRect _videoRect;
};

VideoOutputView::VideoOutputView(QWidget* parent) : QWidget(parent) {
    // Promises Qt that paintEvent covers every pixel, which its black fill does; that fill must
    // stay as long as this attribute is set.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

VideoOutputView::~VideoOutputView() = default;

void VideoOutputView::setPlayer(MediaPlayer* player) {
    if (player == _player) return;
    disconnect(_frames);
    _player = player;
    // Both the kept image and the surface's texture came from the previous player. They are
    // dropped so that its last picture does not show under the new one.
    _frame = QImage();
    if (_surface) _surface->present(nullptr, 0, QRect());
    if (player) _frames = connect(player, &MediaPlayer::frameReady, this, &VideoOutputView::refresh);
    // Asks for a picture at once instead of waiting for the next frameReady.
    refresh();
}

bool VideoOutputView::drawsWithOpenGl() const {
    // isHidden reports only the surface's own hidden state, so the answer does not change when a
    // parent widget is hidden.
    return _surface && !_surface->isHidden();
}

QImage VideoOutputView::lastFrame() const {
    if (!drawsWithOpenGl()) return _frame;
    // Reads back what the surface shows, black bars included, and crops it to the video. The
    // grabbed image is in device pixels, so the rectangle is scaled by its pixel ratio.
    const QImage drawn = _surface->grabFramebuffer();
    const QRect area = _videoRect();
    return drawn.copy(QRect(area.topLeft() * drawn.devicePixelRatio(), area.size() * drawn.devicePixelRatio()));
}

// Only the OpenGL route renders again here. On the other route paintEvent stretches the kept image
// into the new rectangle until the next frame arrives.
void VideoOutputView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_surface) _surface->setGeometry(rect());
    // The texture was rendered for the old size.
    if (drawsWithOpenGl()) refresh();
}

// Centres the largest rectangle with the video's proportions: 1920 x 1080 in a view of 800 x 600
// gives 800 x 450 at y = 75. While the video's size is unknown, the whole view is used.
QRect VideoOutputView::_videoRect() const {
    if (!_player || _player->videoWidth() <= 0 || _player->videoHeight() <= 0) return rect();
    const QSize video(_player->videoWidth(), _player->videoHeight());
    const QSize fitted = video.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void VideoOutputView::refresh() {
    const bool gl = _player && _player->videoOutput() == MediaPlayer::VideoOutput::openGl;
    // The surface is created only when a player first asks for OpenGL output, and is then kept and
    // hidden or shown as players change.
    if (gl && !_surface) {
        _surface = new GlVideoSurface(this);
        _surface->setGeometry(rect());
    }
    if (_surface) _surface->setVisible(gl);
    // Nothing is rendered for a hidden view, so whoever shows it has to call refresh afterwards,
    // as VideoView::_layout does.
    if (_player && isVisible()) {
        const QRect area = _videoRect();
        if (gl) {
            const unsigned texture = _player->renderTexture(area.size() * devicePixelRatioF());
            // A texture of 0, like a null frame below, means there is nothing new, and the picture
            // already shown stays up.
            if (texture != 0) _surface->present(_player, texture, area);
        } else {
            const QImage frame = _player->renderFrame(area.size() * devicePixelRatioF());
            if (!frame.isNull()) _frame = frame;
        }
    }
    update();
}

void VideoOutputView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::black());
    if (_frame.isNull()) return;
    p.drawImage(_videoRect(), _frame);
}

LiveBadge::LiveBadge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("LIVE"));
    resize(sizeHint());
}

void LiveBadge::setActive(bool active) {
    if (active == _active) return;
    _active = active;
    update();
}

QSize LiveBadge::sizeHint() const {
    QFont f = AppTextStyles::make(10, QFont::DemiBold, 1.2).font;
    const int text = QFontMetrics(f).horizontalAdvance(QStringLiteral("LIVE"));
    // Left padding, glyph, gap, text and right padding. paintEvent repeats the first three as
    // numbers (21 in all), so the two must change together.
    return QSize(6 + 12 + 3 + text + 6, 18);
}

void LiveBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Active swaps the colours: dark ink on a nearly opaque white plate instead of white ink on a
    // half-transparent black one.
    QColor plate = _active ? AppColors::white() : AppColors::black();
    plate.setAlphaF(_active ? 0.9 : 0.5);
    QColor ink = _active ? AppColors::black() : AppColors::white();
    if (_active) ink.setAlphaF(0.87);
    p.setPen(Qt::NoPen);
    p.setBrush(plate);
    p.drawRoundedRect(rect(), 4, 4);
    // The live-photo glyph: a dot in two rings.
    const QPointF c(6 + 6, height() / 2.0);
    p.setPen(QPen(ink, 1.2));
    // The rings are outlines only, so the brush is switched off here and set again for the dot.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 5.0, 5.0);
    p.drawEllipse(c, 3.0, 3.0);
    p.setBrush(ink);
    p.drawEllipse(c, 1.2, 1.2);
    p.setFont(AppTextStyles::make(10, QFont::DemiBold, 1.2).font);
    p.setPen(ink);
    p.drawText(QRect(6 + 12 + 3, 0, width() - 21, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("LIVE"));
}

VideoSeekBar::VideoSeekBar(Look look, QWidget* parent) : QWidget(parent), _look(look) {
    setAccessibleName(QStringLiteral("进度"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void VideoSeekBar::_describe() {
    // Whole seconds only: a screen reader is told a change once a second, not on every frame.
    const QString text = _durationUs > 0 ? clockOf(_positionUs) + QStringLiteral(" / ") + clockOf(_durationUs) : QString();
    if (text != accessibleDescription()) setAccessibleDescription(text);
}

QSize VideoSeekBar::sizeHint() const {
    const int bar = px(scaledHeight(6));
    // The widget is taller than the painted strip, which paintEvent centres in it. The extra
    // height still takes the mouse and makes the bar easier to hit.
    return QSize(200, _look == Look::preview ? bar + 2 * px(scaledHeight(12)) : bar + 12);
}

void VideoSeekBar::setPlayer(MediaPlayer* player) {
    if (player == _player) return;
    // Drops the previous player's signals first, or both players would move the bar.
    for (const auto& c : _connections) disconnect(c);
    _connections.clear();
    _player = player;
    // The signals report only later changes, so the current values are read once here; otherwise a
    // paused player would show an empty bar.
    _positionUs = player ? player->positionUs() : 0;
    _durationUs = player ? player->durationUs() : 0;
    if (player) {
        _connections << connect(player, &MediaPlayer::positionChanged, this, [this](qint64 us) {
            _positionUs = us;
            _describe();
            update();
        });
        _connections << connect(player, &MediaPlayer::durationChanged, this, [this](qint64 us) {
            _durationUs = us;
            _describe();
            update();
        });
    }
    _describe();
    update();
}

void VideoSeekBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double thickness = px(scaledHeight(6));
    const QRectF track(0, (height() - thickness) / 2.0, width(), thickness);
    QColor trackColour = _look == Look::gallery ? AppColors::divider() : AppColors::white();
    if (_look == Look::preview) trackColour.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColour);
    p.drawRoundedRect(track, thickness / 2, thickness / 2);
    const double f = fraction();
    if (f > 0) {
        p.setBrush(AppColors::primary());
        p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * f, thickness)), thickness / 2, thickness / 2);
    }
}

// Only asks the player to seek. The bar itself moves when positionChanged comes back, so it shows
// where the player is and not where the pointer is.
void VideoSeekBar::_seekAt(double x) {
    if (!_player) return;
    if (const auto target = seekTargetMs(_durationUs, x, width())) _player->seek(*target);
}

// The press stays accepted and does not travel on to a parent, which could otherwise take it for a
// click of its own.
void VideoSeekBar::mousePressEvent(QMouseEvent* event) {
    _seekAt(event->position().x());
}

void VideoSeekBar::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) _seekAt(event->position().x());
}

// As a button over its whole area it also answers the keyboard. paintEvent draws its own strings,
// so a change to the text set here does not alter what is seen.
VideoErrorView::VideoErrorView(QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(QStringLiteral("视频加载失败，点击重试"));
    setText(QStringLiteral("视频加载失败"));
}

void VideoErrorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The circle sits 40 above the middle to leave room for the two lines of text, the lower of
    // which ends 90 below the circle's centre.
    const QPointF centre(width() / 2.0, height() / 2.0 - 40);
    QColor faint = AppColors::white();
    faint.setAlphaF(0.12);
    paintPlayGlyph(p, centre, 32, faint);
    p.setPen(AppColors::white());
    p.setFont(AppTextStyles::make(15, QFont::Normal, 1.3).font);
    p.drawText(QRectF(0, centre.y() + 44, width(), 24), Qt::AlignCenter, QStringLiteral("视频加载失败"));
    QColor hint = AppColors::white();
    hint.setAlphaF(0.6);
    p.setPen(hint);
    p.setFont(AppTextStyles::make(13, QFont::Normal, 1.3).font);
    p.drawText(QRectF(0, centre.y() + 70, width(), 20), Qt::AlignCenter, QStringLiteral("点击重试"));
}

VideoView::VideoView(std::function<void()> onTap, std::function<void()> onRetry, QWidget* parent)
    : QAbstractButton(parent), _onTap(std::move(onTap)) {
    setAccessibleName(QStringLiteral("视频"));
    _output = new VideoOutputView(this);
    _spinner = new ActivityIndicator(kSpinnerSize, AppColors::white(), this);
    _error = new VideoErrorView(this);
    // The error page lies over the view and takes its clicks, so a click there retries and does
    // not reach _tap.
    connect(_error, &QAbstractButton::clicked, this, [retry = std::move(onRetry)] {
        if (retry) retry();
    });
    _playMark = makePlayMark(this);
    connect(this, &QAbstractButton::clicked, this, &VideoView::_tap);
    _layout();
}

void VideoView::setState(MediaPlayer* player, bool ready, bool failed) {
    if (player != _player) {
        disconnect(_playing);
        _player = player;
        // Starting or pausing changes the play mark and the spoken state, and both are worked out
        // in _layout. The connection to an earlier player is dropped above.
        if (player) _playing = connect(player, &MediaPlayer::playingChanged, this, [this] { _layout(); });
    }
    _ready = ready;
    _failed = failed;
    _layout();
}

bool VideoView::playMarkShown() const {
    // Asks whether the mark would show if this view did, so the answer holds even before the view
    // is on screen.
    return _playMark->isVisibleTo(this);
}

void VideoView::_layout() {
    // Failure outranks everything, then comes waiting; video therefore implies a player that is
    // present, which the isPlaying call below relies on.
    _showing = _failed ? Showing::error : (!_ready || !_player) ? Showing::spinner : Showing::video;
    _error->setGeometry(rect());
    _error->setVisible(_showing == Showing::error);
    _output->setGeometry(rect());
    // Detaching the player while the error or spinner shows stops the output from rendering frames
    // nobody sees and clears its old picture.
    _output->setPlayer(_showing == Showing::video ? _player.data() : nullptr);
    _output->setVisible(_showing == Showing::video);
    const QSize spin = _spinner->sizeHint();
    _spinner->setGeometry(QRect(QPoint((width() - spin.width()) / 2, (height() - spin.height()) / 2), spin));
    _spinner->setVisible(_showing == Showing::spinner);
    _playMark->move((width() - _playMark->width()) / 2, (height() - _playMark->height()) / 2);
    const bool playing = _showing == Showing::video && _player->isPlaying();
    _playMark->setVisible(_showing == Showing::video && !playing);
    // Keeps the mark above its siblings, the video output among them.
    _playMark->raise();
    const QString state = _showing == Showing::error     ? QStringLiteral("加载失败")
                          : _showing == Showing::spinner ? QStringLiteral("加载中")
                          : playing                      ? QStringLiteral("播放中")
                                                         : QStringLiteral("已暂停");
    if (state != accessibleDescription()) setAccessibleDescription(state);
    // Has to follow setVisible above, since refresh renders nothing while the output is hidden.
    if (_showing == Showing::video) _output->refresh();
}

// Toggles the pause whenever a player is set, even while the spinner shows, and calls onTap
// afterwards, so the callback runs once the toggle has been requested. After a failure neither
// happens, and only the error page's retry remains.
void VideoView::_tap() {
    if (_failed) return;
    if (_player) _player->togglePause();
    if (_onTap) _onTap();
}

void VideoView::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    _layout();
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Gives the spinner and the error page, whose texts are white, their black background.
    p.fillRect(rect(), AppColors::black());
}

}  // namespace vontu
