#pragma once

// What a voice bubble reads from its message and how it draws the reading: the content map, the
// key its transcript is kept under, its width and its duration text.

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

struct VoiceContent {
    std::optional<QString> url;
    int durationSeconds = 0;
    std::optional<QVariantMap> encrypted;
};

// From the message's "text", else "content": a JSON map with "url", "duration" (seconds, cut to a
// whole number) and "encrypted"; a text that is not a JSON map is the address itself.
VoiceContent voiceContentOf(const QVariantMap& message);
// "id", else "clientMessageId", else empty.
QString voiceMessageKey(const QVariantMap& message);
// Design units: (1 − e^(−d/20)) × 130 + 150 with d the duration clamped to 1..120 s.
double voiceBubbleWidth(int durationSeconds);
// m:ss.
QString voiceDurationText(int durationSeconds);

inline const QString kNothingHeard = QStringLiteral("什么也没有听到～");
// What a recognised text is stored as: the text, or kNothingHeard for an empty one.
inline QString storedTranscriptOf(const QString& recognised) {
    return recognised.isEmpty() ? kNothingHeard : recognised;
}

// Where voice bubbles read and write transcripts, by message key, and hear of changes. The
// message menu's transcript store stands behind it in the program; the in-memory one serves
// until that is installed, and in tests.
class VoiceTranscripts : public QObject {
    Q_OBJECT
public:
    virtual std::optional<QString> transcriptFor(const QString& key) const = 0;
    virtual void setTranscript(const QString& key, const QString& text) = 0;

    // The process-wide source; an in-memory one until another is installed.
    static VoiceTranscripts& current();
    static void install(VoiceTranscripts* source);

signals:
    void transcriptsChanged();
};

class InMemoryVoiceTranscripts final : public VoiceTranscripts {
    Q_OBJECT
public:
    std::optional<QString> transcriptFor(const QString& key) const override;
    void setTranscript(const QString& key, const QString& text) override;

private:
    QHash<QString, QString> _texts;
};

}  // namespace vontu
