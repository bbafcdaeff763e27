/*
 * Shows one video over the full window and keeps its widgets in step with the player. The
 * constructor builds the widgets once and then calls initPlayer, which replaces the player and can
 * run again after an error. The player's signals only set flags, and _refresh derives from these
 * flags what is visible, so a change of state means setting a flag and calling _refresh. The two
 * views borrow the player that the page owns, so they are detached before it is destroyed. Saving
 * runs beside playback and shares only the button's state with it.
 */
#include "media/media_preview_page.h"

#include "diagnostics/print_hook.h"
#include "media/media_album_saver.h"
#include "media/media_source_gate.h"
#include "media/video_views.h"
#include "platform/async.h"
#include "platform/pixels.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "shell/scale_service.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace vontu {

namespace {

// One set of options for all pages. Each player gets a copy when it is built, so a change reaches
// only players made afterwards.
MediaPlayer::Options& previewPlayerOptions() {
    static MediaPlayer::Options options;
    return options;
}

}  // namespace

void MediaPreviewPage::setPlayerOptions(MediaPlayer::Options options) {
    previewPlayerOptions() = std::move(options);
}

MediaPreviewPage::MediaPreviewPage(const QString& url, bool localFileAllowed, QWidget* parent)
    : QWidget(parent), _url(url), _localAllowed(localFileAllowed) {
    setAccessibleName(QStringLiteral("视频预览"));
    setFocusPolicy(Qt::StrongFocus);
    _output = new VideoOutputView(this);
    _error = new VideoErrorView(this);
    // A tap on the error view runs initPlayer again, which clears the error and opens the same
    // address with a new player.
    connect(_error, &QAbstractButton::clicked, this, &MediaPreviewPage::initPlayer);
    _spinner = new ActivityIndicator(64, AppColors::white(), this);
    _playMark = makePlayMark(this);
    _bar = new VideoSeekBar(VideoSeekBar::Look::preview, this);

    _closeTop = new QPushButton(this);
    _closeTop->setAccessibleName(QStringLiteral("关闭"));
    _closeTop->setIcon(QIcon(AppIcons::pixmap(AppIcon::close, 18, AppColors::white())));
    _closeTop->setFixedSize(36, 36);
    // The radius of 18 is half the fixed 36, which makes the button a circle; an alpha of 102 out
    // of 255 is 40 percent black.
    _closeTop->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:18px;background:rgba(0,0,0,102);}"));
    connect(_closeTop, &QPushButton::clicked, this, &MediaPreviewPage::_close);

    _card = new QWidget(this);
    _card->setObjectName(QStringLiteral("previewCard"));
    _card->setAttribute(Qt::WA_StyledBackground);
    // The rule names the card's id so that the white background and the round corners do not
    // spread to the buttons inside it.
    _card->setStyleSheet(QStringLiteral("#previewCard{background:white;border-radius:16px;}"));
    applyCardShadow(_card);
    auto* row = new QHBoxLayout(_card);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(0);
    auto* save = mediaActionButton(QStringLiteral("保存"), AppIcon::download, _card);
    auto* divider = makeMediaDivider(QSize(1, 56), _card);
    auto* closeBottom = mediaActionButton(QStringLiteral("关闭"), AppIcon::close, _card);
    row->addWidget(save, 1);
    row->addWidget(divider, 0, Qt::AlignVCenter);
    row->addWidget(closeBottom, 1);
    _save = save;
    _closeBottom = closeBottom;
    connect(save, &QToolButton::clicked, this, [this] { fireAndForget(saveToAlbum(), QStringLiteral("MediaPreviewPage.save")); });
    connect(closeBottom, &QToolButton::clicked, this, &MediaPreviewPage::_close);
    // Last on purpose: it calls _refresh, which touches all the widgets created above.
    initPlayer();
}

MediaPreviewPage::~MediaPreviewPage() = default;

void MediaPreviewPage::open(const QWidget* context, const QString& url, bool localFileAllowed) {
    // The page has no parent yet, and its constructor has already begun to open the video. Without
    // a navigator to take it, it is deleted below, and its player goes with it.
    auto* page = new MediaPreviewPage(url, localFileAllowed);
    if (Navigator* navigator = Navigator::of(context)) {
        navigator->push(AppRoutes::page(page));
        return;
    }
    page->deleteLater();
}

void MediaPreviewPage::initPlayer() {
    // The views let go of the old player before it is destroyed, so neither is left pointing at a
    // dead object. On the first call there is no player and these steps change nothing.
    _output->setPlayer(nullptr);
    _bar->setPlayer(nullptr);
    _player.reset();  // disposing: the library's own shut-down runs on a worker
    _hasError = false;
    _initialized = false;
    _playing = false;
    printHook(QStringLiteral("[VIDEO] MediaPreviewPage init url=") + _url);
    _player = std::make_unique<MediaPlayer>(previewPlayerOptions());
    MediaPlayer* player = _player.get();
    // The handler keeps the failed player and only hides it, so the player is not destroyed inside
    // its own signal. The flag stays set until the next initPlayer, so a later width report cannot
    // bring the video back.
    connect(player, &MediaPlayer::errorOccurred, this, [this](const QString& error) {
        printHook(QStringLiteral("[VIDEO] MediaPreviewPage error: ") + error);
        _hasError = true;
        _refresh();
    });
    connect(player, &MediaPlayer::playingChanged, this, [this](bool playing) {
        _playing = playing;
        _refresh();
    });
    connect(player, &MediaPlayer::videoWidthChanged, this, [this](int width) {
        // The first positive width marks the video as ready to show. Later size changes leave the
        // flag alone, and a width of 0 does not count.
        if (width > 0 && !_initialized) {
            _initialized = true;
            _refresh();
        }
    });
    _refresh();
    // Comes after the connections because the coroutine starts running within this call, and a
    // report sent before they exist would be lost. A refused address has already set the error
    // when the call returns.
    _openPlayer(QPointer<MediaPreviewPage>(this), player);
}

// Static, so that the page is reached only through self. That pointer is used before the first
// wait, while the caller's page still exists; after the wait neither page nor player is touched.
QCoro::Task<> MediaPreviewPage::_openPlayer(QPointer<MediaPreviewPage> self, MediaPlayer* player) {
    const auto source = checkedMediaSource(self->_url, self->_localAllowed);
    if (!source) {
        printHook(QStringLiteral("[VIDEO] MediaPreviewPage error: unsupported address"));
        self->_hasError = true;
        self->_refresh();
        co_return;
    }
    // Failures arrive as the player's error report; the player dies with the page.
    co_await player->open(*source, true);
}

QCoro::Task<> MediaPreviewPage::saveToAlbum() {
    // A second call during a save ends here, also when it comes from code and not from the button,
    // which is disabled meanwhile.
    if (_saving) co_return;
    QPointer<MediaPreviewPage> self(this);
    _saving = true;
    _refresh();
    const AlbumSaveOutcome outcome = co_await savePreviewVideoToAlbum(_url, _localAllowed);
    // The page may have been closed during the save. Then the coroutine ends without a toast,
    // since this and its members are gone.
    if (!self) co_return;
    AppToast::show(this, outcome.toast, outcome.ok ? AppToastType::info : AppToastType::error);
    _saving = false;
    _refresh();
}

// Shows one of three states: the error view; the spinner, while there is neither an error nor a
// known width; or the video with its seek bar. An error wins over a video that was already
// showing. Calling it again without a change of flags gives the same result, so callers need not
// check first.
void MediaPreviewPage::_refresh() {
    const bool showVideo = !_hasError && _initialized && _player;
    _error->setVisible(_hasError);
    _output->setPlayer(showVideo ? _player.get() : nullptr);
    _output->setVisible(showVideo);
    _spinner->setVisible(!_hasError && !showVideo);
    _playMark->setVisible(showVideo && !_playing);
    _bar->setPlayer(showVideo ? _player.get() : nullptr);
    _bar->setVisible(showVideo);
    _save->setEnabled(!_saving);
    _save->setIcon(QIcon(AppIcons::pixmap(_saving ? AppIcon::refresh : AppIcon::download, 22,
                                          _saving ? AppColors::textSecondary() : AppColors::textPrimary())));
    // The controls must lie above the output, which fills the whole page. The play mark is raised
    // last and so ends up on top.
    _closeTop->raise();
    _card->raise();
    _playMark->raise();
}

void MediaPreviewPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _output->setGeometry(rect());
    _error->setGeometry(rect());
    const QSize spin = _spinner->sizeHint();
    _spinner->setGeometry(QRect(QPoint((width() - spin.width()) / 2, (height() - spin.height()) / 2), spin));
    _playMark->move((width() - _playMark->width()) / 2, (height() - _playMark->height()) / 2);
    _closeTop->move(px(scaledWidth(16)), px(scaledHeight(12)));
    const int cardSide = px(scaledWidth(80));
    const int cardHeight = 72;
    // The layout is stacked from the bottom up. With a height of 800 and scaled gaps of 32 and 24
    // pixels, the card starts at 800 - 32 - 72 = 696 and the seek bar ends at 672.
    const int cardTop = height() - px(scaledHeight(32)) - cardHeight;
    _card->setGeometry(cardSide, cardTop, width() - 2 * cardSide, cardHeight);
    const int barSide = px(scaledWidth(40));
    const int barHeight = _bar->sizeHint().height();
    _bar->setGeometry(barSide, cardTop - px(scaledHeight(24)) - barHeight, width() - 2 * barSide, barHeight);
    _refresh();
}

void MediaPreviewPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::black());
}

void MediaPreviewPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Key events go to the widget with the focus, so the page takes it when shown; otherwise
    // Escape would not reach it.
    setFocus(Qt::OtherFocusReason);
}

void MediaPreviewPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        _close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MediaPreviewPage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _onContentTap();
}

void MediaPreviewPage::_onContentTap() {
    // Without a first frame there is nothing to pause, so the tap closes the page. Afterwards it
    // toggles, and the play mark follows through playingChanged.
    if (!_player || !_initialized) {
        _close();
        return;
    }
    _player->togglePause();
}

void MediaPreviewPage::_close() {
    // The player is stopped and destroyed before the navigation, so playback does not depend on
    // when the page itself is deleted. The views are detached first, as in initPlayer.
    _output->setPlayer(nullptr);
    _bar->setPlayer(nullptr);
    _player.reset();
    AppNavigator::back(this);
}

}  // namespace vontu
