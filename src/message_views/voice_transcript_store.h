#pragma once

#include "messaging/value_holder.h"

#include <QHash>
#include <QString>

#include <optional>

namespace vontu {

// The transcripts of voice messages (message id to text) for the whole process, kept in memory
// only. Every change replaces the whole map, so listeners of the holder hear of it.
class VoiceTranscriptStore final {
public:
    static VoiceTranscriptStore& instance();

    std::optional<QString> transcriptFor(const QString& messageId) const;
    void setTranscript(const QString& messageId, const QString& text);

    ValueHolder<QHash<QString, QString>> transcripts;
};

}  // namespace vontu
