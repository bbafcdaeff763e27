/*
 * Turns a loosely typed message map into the values a voice bubble needs, and holds the
 * process-wide access point for transcripts. The parsing and formatting functions are pure; the
 * only shared state is the installed transcript source with its in-memory fallback.
 */
#include "media/voice_message_rules.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace vontu {

// Only a real string counts as "text" or "content"; another type is passed over. Inside the JSON
// map a field of the wrong type is likewise ignored and keeps its default, so one bad field does
// not spoil the rest.
VoiceContent voiceContentOf(const QVariantMap& message) {
    QString text;
    if (message.value(QStringLiteral("text")).typeId() == QMetaType::QString) {
        text = message.value(QStringLiteral("text")).toString();
    } else if (message.value(QStringLiteral("content")).typeId() == QMetaType::QString) {
        text = message.value(QStringLiteral("content")).toString();
    }
    VoiceContent content;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        content.url = text;
        return content;
    }
    const QJsonObject map = document.object();
    if (map.value(QStringLiteral("url")).isString()) content.url = map.value(QStringLiteral("url")).toString();
    // Clamped before the cast, because converting a double outside the range of int is undefined.
    // A duration of 7.9 becomes 7.
    if (map.value(QStringLiteral("duration")).isDouble())
        content.durationSeconds = static_cast<int>(std::trunc(std::clamp(map.value(QStringLiteral("duration")).toDouble(), -1e9, 1e9)));
    if (map.value(QStringLiteral("encrypted")).isObject())
        content.encrypted = map.value(QStringLiteral("encrypted")).toObject().toVariantMap();
    return content;
}

// toString() also converts numbers, so a numeric id of 42 gives the key "42".
QString voiceMessageKey(const QVariantMap& message) {
    for (const char* key : {"id", "clientMessageId"}) {
        const QString value = message.value(QLatin1String(key)).toString();
        if (!value.isEmpty()) return value;
    }
    return {};
}

// Grows quickly for short voices and levels off for long ones: 1 s gives about 156, 20 s about 232
// and 120 s about 280.
double voiceBubbleWidth(int durationSeconds) {
    const double d = std::clamp(durationSeconds, 1, 120);
    return (1.0 - std::exp(-d / 20.0)) * 130.0 + 150.0;
}

namespace {
// A reference to the static pointer, so that install() can assign through it.
VoiceTranscripts*& installedTranscripts() {
    static VoiceTranscripts* source = nullptr;
    return source;
}
}  // namespace

VoiceTranscripts& VoiceTranscripts::current() {
    static InMemoryVoiceTranscripts fallback;
    return installedTranscripts() ? *installedTranscripts() : fallback;
}

// The source is not owned and must stay alive while installed. Null brings the in-memory fallback
// back; transcripts are not carried over between sources.
void VoiceTranscripts::install(VoiceTranscripts* source) {
    installedTranscripts() = source;
}

std::optional<QString> InMemoryVoiceTranscripts::transcriptFor(const QString& key) const {
    const auto it = _texts.constFind(key);
    if (it == _texts.constEnd()) return std::nullopt;
    return *it;
}

// The signal names no key, so listeners look up their own transcript again.
void InMemoryVoiceTranscripts::setTranscript(const QString& key, const QString& text) {
    _texts.insert(key, text);
    emit transcriptsChanged();
}

// Negative durations show as 0:00, 5 as 0:05 and 75 as 1:15. There is no hour part: 3600 gives
// 60:00.
QString voiceDurationText(int durationSeconds) {
    const int seconds = std::max(durationSeconds, 0);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace vontu
