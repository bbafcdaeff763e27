/*
 * Serves one process-wide map of texts by message id, looked up in place and changed through a
 * copy.
 */
#include "message_views/voice_transcript_store.h"

namespace vontu {

VoiceTranscriptStore& VoiceTranscriptStore::instance() {
    static VoiceTranscriptStore store;
    return store;
}

std::optional<QString> VoiceTranscriptStore::transcriptFor(const QString& messageId) const {
    const auto it = transcripts.value().constFind(messageId);
    // A stored empty text still comes back as a value; nullopt means the map lacks the id.
    if (it == transcripts.value().constEnd()) return std::nullopt;
    return *it;
}

void VoiceTranscriptStore::setTranscript(const QString& messageId, const QString& text) {
    // The copy shares its data until insert detaches it, so the held map stays unchanged until
    // set.
    QHash<QString, QString> copy = transcripts.value();
    copy.insert(messageId, text);
    transcripts.set(std::move(copy));
}

}  // namespace vontu
