#pragma once

#include "media/voice_message_rules.h"
#include "media/voice_player.h"

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;
class QPushButton;

namespace vontu {

class ActivityIndicator;

// A voice message in the chat: the play button, the progress slider and the duration in a blue
// (own) or grey bubble whose width grows with the duration, "转文字" beside it while the message
// has no transcript and is not encrypted, and the transcript below. It plays through the shared
// voice player and shows the player's state only while the player is on its address.
class VoiceMessageBubble final : public QWidget {
    Q_OBJECT
public:
    VoiceMessageBubble(const QVariantMap& message, bool isMine, VoicePlayer* player = nullptr, QWidget* parent = nullptr);

    const VoiceContent& content() const { return _content; }
    QString messageKey() const { return _key; }
    bool transcribing() const { return _transcribing; }

    void togglePlay();
    void transcribe();

private:
    void refresh();
    VoicePlayer::Resolver resolver() const;

    VoicePlayer* _player;
    VoiceContent _content;
    QString _key;
    bool _isMine;
    bool _transcribing = false;
    bool _settingSlider = false;
    QWidget* _bubble = nullptr;
    QToolButton* _play = nullptr;
    ActivityIndicator* _spinner = nullptr;
    QSlider* _slider = nullptr;
    QLabel* _duration = nullptr;
    QPushButton* _asr = nullptr;
    ActivityIndicator* _asrSpinner = nullptr;
    QLabel* _transcript = nullptr;
};

}  // namespace vontu
