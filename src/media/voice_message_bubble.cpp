/*
 * Builds the row for one voice message and keeps it in step with two outside sources: the player's
 * status and the transcript store. Taps go out to the player or the recogniser, and the result
 * comes back through refresh(), which redraws the whole widget from the current state. The
 * message's address ties a bubble to the player, and the message key ties it to its transcript.
 * Coroutines started here can outlive the bubble, so they hold a guarded pointer or copies.
 */
#include "media/voice_message_bubble.h"

#include "media/asr_service.h"
#include "media/media_download_service.h"
#include "media/message_content.h"
#include "platform/async.h"
#include "platform/pixels.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vontu {

namespace {
// The slider's whole-number range for a progress of 0 to 1, so one step is a thousandth of the
// voice.
constexpr int kSliderSteps = 1000;
}

// Without a player the shared one is used. The pointer is not owned, so a player passed in must
// outlive the bubble. The widgets are all built before the signals are connected, because
// refresh() uses them without null checks.
VoiceMessageBubble::VoiceMessageBubble(const QVariantMap& message, bool isMine, VoicePlayer* player, QWidget* parent)
    : QWidget(parent), _player(player ? player : &VoicePlayer::instance()), _content(voiceContentOf(message)),
      _key(voiceMessageKey(message)), _isMine(isMine) {
    setAccessibleName(QStringLiteral("语音消息"));
    const QColor fill = isMine ? AppColors::primary() : AppColors::Message::otherBubble();
    const QColor ink = isMine ? AppColors::white() : AppColors::textPrimary();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(4));
    auto* row = new QHBoxLayout;
    row->setSpacing(px(6));
    column->addLayout(row);

    _bubble = new QWidget(this);
    _bubble->setObjectName(QStringLiteral("voiceBubble"));
    // The object-name selector keeps the background and radius on the bubble itself; a bare rule
    // would also reach its child widgets.
    _bubble->setStyleSheet(QStringLiteral("#voiceBubble { background: %1; border-radius: 12px; }").arg(fill.name()));
    _bubble->setFixedWidth(px(scaledWidth(voiceBubbleWidth(_content.durationSeconds))));
    auto* inner = new QHBoxLayout(_bubble);
    inner->setContentsMargins(px(8), px(6), px(10), px(6));
    inner->setSpacing(px(6));
    _play = new QToolButton(_bubble);
    _play->setFixedSize(px(32), px(32));
    _play->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the 18 % opacity in the colour's name, which the plain name() would drop. The
    // radius is half the fixed button size, which makes the button a circle.
    _play->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border: none; border-radius: %3px; font-size: 13px; }")
                             .arg(AppColors::withOpacity(ink, 0.18).name(QColor::HexArgb), ink.name())
                             .arg(px(16)));
    // The spinner lies over the button outside any layout, so it is centred by hand from its size
    // hint.
    _spinner = new ActivityIndicator(px(16), ink, _play);
    _spinner->move((px(32) - _spinner->sizeHint().width()) / 2, (px(32) - _spinner->sizeHint().height()) / 2);
    _spinner->hide();
    inner->addWidget(_play);
    _slider = new QSlider(Qt::Horizontal, _bubble);
    _slider->setRange(0, kSliderSteps);
    _slider->setAccessibleName(QStringLiteral("播放进度"));
    _slider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { height: 3px; background: %1; border-radius: 1px; }"
                                          "QSlider::sub-page:horizontal { background: %2; border-radius: 1px; }"
                                          "QSlider::handle:horizontal { background: %2; width: 10px; margin: -4px 0; border-radius: 5px; }")
                               .arg(AppColors::withOpacity(ink, 0.3).name(QColor::HexArgb), ink.name()));
    inner->addWidget(_slider, 1);
    _duration = new QLabel(voiceDurationText(_content.durationSeconds), _bubble);
    _duration->setTextFormat(Qt::PlainText);
    _duration->setAccessibleName(_duration->text());
    _duration->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(ink.name()));
    inner->addWidget(_duration);

    _asr = new QPushButton(QStringLiteral("转文字"), this);
    _asr->setAccessibleName(_asr->text());
    _asr->setCursor(Qt::PointingHandCursor);
    _asr->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %2; border-radius: 10px; "
                                       "padding: 3px 8px; font-size: 12px; }")
                            .arg(AppColors::primary().name(), AppColors::buttonBorder().name()));
    _asrSpinner = new ActivityIndicator(px(12), AppColors::primary(), _asr);
    _asrSpinner->hide();
    // The stretch pushes an own message to the right edge and another's to the left. The
    // transcription button sits on the inner side in both cases.
    if (isMine) {
        row->addStretch(1);
        row->addWidget(_asr, 0, Qt::AlignVCenter);
        row->addWidget(_bubble);
    } else {
        row->addWidget(_bubble);
        row->addWidget(_asr, 0, Qt::AlignVCenter);
        row->addStretch(1);
    }
    _transcript = new QLabel(this);
    // Recognised text is shown literally; by default a QLabel would render text that looks like
    // HTML as rich text.
    _transcript->setTextFormat(Qt::PlainText);
    _transcript->setWordWrap(true);
    _transcript->setAlignment(isMine ? Qt::AlignRight : Qt::AlignLeft);
    _transcript->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(AppColors::Files::transcript().name()).arg(px(scaledFontSize(12))));
    column->addWidget(_transcript);

    connect(_play, &QToolButton::clicked, this, &VoiceMessageBubble::togglePlay);
    connect(_asr, &QPushButton::clicked, this, &VoiceMessageBubble::transcribe);
    // valueChanged also fires when refresh() moves the slider. The flag stops those progress
    // updates from becoming seeks, and the address check stops an idle bubble from seeking another
    // message's voice.
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        if (_settingSlider || !_content.url || _player->status().url != *_content.url) return;
        _player->seekToFraction(static_cast<double>(value) / kSliderSteps);
    });
    connect(_player, &VoicePlayer::statusChanged, this, &VoiceMessageBubble::refresh);
    // The signal comes from the source that is current at construction, while refresh() asks
    // current() anew each time. A store installed later is therefore read, but its changes are not
    // heard by bubbles that already exist.
    connect(&VoiceTranscripts::current(), &VoiceTranscripts::transcriptsChanged, this, &VoiceMessageBubble::refresh);
    refresh();

    // Start the file's download now, so that a tap plays at once.
    if (_content.url) {
        // An encrypted voice is fetched through its resolver whatever its address looks like. A
        // plain one is preloaded only from an http or https address, since a local file needs no
        // download.
        if (_content.encrypted) {
            fireAndForget(_player->preload(*_content.url, resolver()), QStringLiteral("VoiceMessageBubble.preload"));
        } else if (_content.url->startsWith(QLatin1String("http"))) {
            fireAndForget(_player->preload(*_content.url), QStringLiteral("VoiceMessageBubble.preload"));
        }
    }
}

// An empty resolver tells the player to use its own download cache. The returned one captures
// copies and not the bubble, so it still works after the bubble is gone. Its coroutine reads those
// captures from the closure, which setUrl() and preload() keep alive by taking the resolver by
// value.
VoicePlayer::Resolver VoiceMessageBubble::resolver() const {
    if (!_content.encrypted) return {};
    const QVariantMap payload = *_content.encrypted;
    const QString extension = voiceFileExtension(payload, _content.url.value_or(QString()));
    return [payload, extension]() -> QCoro::Task<std::optional<QString>> {
        co_return co_await MediaDownloadService::instance().downloadDecrypted(payload, extension, false);
    };
}

// Play and pause share this one call: setUrl() pauses when this address is already playing, and
// otherwise starts it.
void VoiceMessageBubble::togglePlay() {
    if (!_content.url) return;
    fireAndForget(_player->setUrl(*_content.url, resolver()), QStringLiteral("VoiceMessageBubble.setUrl"));
}

// Does nothing while a request is running or once a transcript is stored, so repeated taps send
// one request. Encrypted voices are left out because the recogniser is given the bare address.
void VoiceMessageBubble::transcribe() {
    if (!_content.url || _transcribing || _content.encrypted || VoiceTranscripts::current().transcriptFor(_key)) return;
    _transcribing = true;
    refresh();
    // The lambda takes parameters and captures nothing, because a coroutine's parameters are
    // copied into its frame, whereas captures would die with the temporary lambda at the first
    // suspension.
    fireAndForget([](QPointer<VoiceMessageBubble> self, QString url, QString key) -> QCoro::Task<> {
        const std::optional<QString> text = co_await AsrService::instance().transcribe(url);
        if (!self) co_return;
        // Cleared before the transcript is stored, since storing can call refresh() at once
        // through transcriptsChanged. Without a result nothing is stored, and the button returns
        // for another try.
        self->_transcribing = false;
        if (text) VoiceTranscripts::current().setTranscript(key, storedTranscriptOf(*text));
        self->refresh();
    }(this, *_content.url, _key), QStringLiteral("VoiceMessageBubble.transcribe"));
}

// Safe to call at any time, as it keeps no state of its own between calls. A bubble whose address
// is not the player's shows the idle look with the slider at 0, which is how the previous bubble
// resets when another voice starts.
void VoiceMessageBubble::refresh() {
    const VoicePlayerStatus status = _player->status();
    const bool current = _content.url && status.url == *_content.url;
    const bool loading = current && status.loading;
    const bool playing = current && status.playing;
    const double progress = current ? std::clamp(status.progress, 0.0, 1.0) : 0.0;
    _spinner->setVisible(loading);
    _play->setText(loading ? QString() : (playing ? QStringLiteral("❚❚") : QStringLiteral("▶")));
    _play->setAccessibleName(loading ? QStringLiteral("加载中") : (playing ? QStringLiteral("暂停") : QStringLiteral("播放")));
    // setValue() emits synchronously, so the flag needs to be up just around this call. A progress
    // of 0.25 sets the slider to 250.
    _settingSlider = true;
    _slider->setValue(static_cast<int>(progress * kSliderSteps));
    _settingSlider = false;

    const std::optional<QString> transcript = VoiceTranscripts::current().transcriptFor(_key);
    _asr->setVisible(!transcript && !_content.encrypted);
    _asr->setText(_transcribing ? QString() : QStringLiteral("转文字"));
    _asr->setAccessibleName(_transcribing ? QStringLiteral("识别中") : QStringLiteral("转文字"));
    _asrSpinner->setVisible(_transcribing);
    _asrSpinner->move((_asr->width() - _asrSpinner->sizeHint().width()) / 2, (_asr->height() - _asrSpinner->sizeHint().height()) / 2);
    _transcript->setVisible(transcript.has_value());
    _transcript->setText(transcript.value_or(QString()));
    _transcript->setAccessibleName(_transcript->text());
}

}  // namespace vontu
