// libFuzzer target for the decoding of received frames. The first byte chooses the frame kind
// (odd: binary envelope, even: JSON text); the rest is the frame. Every map that decodes is also
// described for the log and sent back through the envelope encoder, which must accept it.

#include "messaging/frame_codec.h"
#include "messaging/payload_log.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Malformed UTF-8 in string fields makes the runtime print a line per input.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray frame(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    std::optional<QVariantMap> map;
    try {
        if (data[0] & 1) {
            map = vontu::decodeEnvelope(frame);
        } else {
            const auto text = vontu::decodeUtf8Strict(frame);
            if (!text) return 0;
            map = vontu::parseJsonObject(*text);
        }
    } catch (const vontu::FrameDecodeError&) {
        return 0;
    }
    if (!map) return 0;
    const QString described = vontu::describePayload(*map);
    if (described.isEmpty()) std::abort();
    const QVariantMap again = vontu::decodeEnvelope(vontu::encodeJsonEnvelope(*map));
    if (again.isEmpty() && !map->isEmpty()) std::abort();
    return 0;
}
