// libFuzzer target for the decoding of received frames. The first byte chooses the frame kind
// (odd: binary envelope, even: JSON text); the rest is the frame. For text, the link's own JSON
// reader must agree with QJsonDocument on every document the latter reads; every map that decodes
// is also described for the log and sent back through the envelope encoder, which must accept it.

#include "messaging/frame_codec.h"
#include "messaging/json_reader.h"
#include "messaging/payload_log.h"

#include <QJsonDocument>

#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Numbers compare by value: the toolkit clamps integers below the 64-bit range where the reader
// gives the double.
bool sameJson(const QVariant& a, const QVariant& b) {
    const auto isNumber = [](const QVariant& v) {
        return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int;
    };
    if (isNumber(a) && isNumber(b)) return a.toDouble() == b.toDouble();
    if (a.isNull() && b.isNull()) return true;
    if (a.typeId() != b.typeId()) return false;
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.keys() != y.keys()) return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (!sameJson(it.value(), y.value(it.key()))) return false;
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameJson(x.at(i), y.at(i))) return false;
        return true;
    }
    default:
        return a == b;
    }
}

[[noreturn]] void fail(const char* what, const QByteArray& input) {
    std::fprintf(stderr, "%s: %s\n", what, input.toHex().constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Malformed UTF-8 in string fields would make the runtime print a line per input.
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
            QJsonParseError qtError{};
            const QJsonDocument qt = QJsonDocument::fromJson(frame, &qtError);
            const auto mine = vontu::JsonReader::read(QStringView(*text), nullptr);
            if (qtError.error == QJsonParseError::NoError) {
                if (!mine) fail("the reader refused a document the toolkit reads", frame);
                if (!sameJson(*mine, qt.toVariant())) fail("the reader and the toolkit disagree", frame);
            }
            map = vontu::parseJsonObject(*text);
        }
    } catch (const vontu::FrameDecodeError&) {
        return 0;
    }
    if (!map) return 0;
    if (vontu::describePayload(*map).isEmpty()) fail("empty description", frame);
    const QVariantMap again = vontu::decodeEnvelope(vontu::encodeJsonEnvelope(*map));
    if (again.isEmpty() && !map->isEmpty()) fail("the envelope lost the message", frame);
    return 0;
}
