#include "messaging/frame_codec.h"

#include "messaging/json_reader.h"
#include "messaging/link_envelope_module.h"
#include "platform/program_module.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUtf8StringView>

#include <vector>

namespace vontu {

namespace {

QString fromStd(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::optional<QVariantMap> objectOf(std::optional<QVariant> value, const QString& error) {
    if (!value) throw FrameDecodeError(error.toStdString());
    if (value->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value->toMap();
}

// The JSON text of an envelope, already checked as UTF-8 by the runtime, read as fromUtf8 would
// decode it. A small one is decoded into a buffer each thread keeps: a block of that size made and
// freed for every frame is what the event loop's allocator handles worst.
constexpr qsizetype kKeptBufferBytes = 16 * 1024;

std::optional<QVariantMap> parseCheckedUtf8Object(const std::string& text) {
    if (text.size() > size_t(kKeptBufferBytes)) return parseJsonObject(fromStd(text));
    thread_local std::vector<char16_t> buffer;
    const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    buffer.resize(static_cast<size_t>(decoder.requiredSpace(bytes.size())));
    QChar* const begin = reinterpret_cast<QChar*>(buffer.data());
    const QChar* const end = decoder.appendToBuffer(begin, bytes);
    QString error;
    auto value = JsonReader::read(QStringView(begin, end - begin), &error);
    return objectOf(std::move(value), error);
}

// An envelope as the link's peers write nearly every one: its type, perhaps a request id, and the
// JSON text, each field once. Such an envelope is read here, without the runtime's parser (which
// copies both texts into strings and checks their UTF-8 in a pass of its own); anything else
// (another field, a field twice, a length past the end, text that is no UTF-8, a large text) is
// left to the runtime, whose answer stands: nullopt then.
struct PlainEnvelope {
    QByteArrayView type;  // UTF-8, in the envelope's bytes
    std::optional<QVariantMap> object;
};

std::optional<PlainEnvelope> readPlainEnvelope(QByteArrayView bytes) {
    const uchar* p = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = p + bytes.size();
    auto varint = [&p, end](quint64& v) {
        v = 0;
        for (int shift = 0; shift < 64 && p < end; shift += 7) {
            const uchar b = *p++;
            v |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    };
    constexpr quint64 kType = 1;
    constexpr quint64 kRequestId = 2;
    constexpr quint64 kJson = 255;
    constexpr int kLengthDelimited = 2;
    std::optional<QByteArrayView> type, requestId, json;
    while (p < end) {
        quint64 tag = 0;
        quint64 length = 0;
        if (!varint(tag) || (tag & 7) != kLengthDelimited || !varint(length) || length > quint64(end - p)) return std::nullopt;
        const QByteArrayView field(p, static_cast<qsizetype>(length));
        p += length;
        std::optional<QByteArrayView>* slot = nullptr;
        switch (tag >> 3) {
        case kType: slot = &type; break;
        case kRequestId: slot = &requestId; break;
        case kJson: slot = &json; break;
        default: return std::nullopt;
        }
        if (slot->has_value()) return std::nullopt;
        *slot = field;
    }
    if (!json || json->size() > kKeptBufferBytes) return std::nullopt;
    if ((type && !type->isValidUtf8()) || (requestId && !requestId->isValidUtf8())) return std::nullopt;
    thread_local std::vector<char16_t> buffer;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    buffer.resize(static_cast<size_t>(decoder.requiredSpace(json->size())));
    QChar* const begin = reinterpret_cast<QChar*>(buffer.data());
    const QChar* const textEnd = decoder.appendToBuffer(begin, *json);
    if (decoder.hasError()) return std::nullopt;
    PlainEnvelope out;
    if (type) out.type = *type;
    QString error;
    out.object = objectOf(JsonReader::read(QStringView(begin, textEnd - begin), &error), error);
    return out;
}

}  // namespace

std::optional<QVariantMap> parseJsonObject(const QByteArray& utf8) {
    QString error;
    auto value = JsonReader::read(QByteArrayView(utf8), &error);
    return objectOf(std::move(value), error);
}

std::optional<QVariantMap> parseJsonObject(const QString& text) {
    QString error;
    auto value = JsonReader::read(QStringView(text), &error);
    return objectOf(std::move(value), error);
}

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QByteArray encodeJsonEnvelope(const QString& type, const QByteArray& jsonText) {
    // Written as the protobuf runtime writes a WsEnvelope holding these two fields: the type
    // (field 1) when it is not empty, then the JSON text (field 255, a member of the payload that
    // is written even when empty), each as its tag, its length and its bytes.
    const QByteArray typeBytes = type.toUtf8();
    QByteArray out;
    out.reserve(typeBytes.size() + jsonText.size() + 16);
    const auto varint = [&out](quint64 v) {
        while (v >= 0x80) {
            out.append(char((v & 0x7f) | 0x80));
            v >>= 7;
        }
        out.append(char(v));
    };
    constexpr quint64 kLengthDelimited = 2;
    if (!typeBytes.isEmpty()) {
        varint((1 << 3) | kLengthDelimited);
        varint(quint64(typeBytes.size()));
        out.append(typeBytes);
    }
    varint((255 << 3) | kLengthDelimited);
    varint(quint64(jsonText.size()));
    out.append(jsonText);
    return out;
}

QByteArray encodeJsonEnvelope(const QVariantMap& message) {
    const QVariant type = message.value(QStringLiteral("type"));
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact);
    return encodeJsonEnvelope(type.isNull() ? QString() : type.toString(), json);
}

QVariantMap decodeEnvelope(const QByteArray& bytes) {
    if (std::optional<PlainEnvelope> plain = readPlainEnvelope(bytes)) {
        if (!plain->object) throw FrameDecodeError("jsonFallback holds no JSON object");
        if (!plain->type.isEmpty()) {
            // The JSON text nearly always names the same type already; it is then left as it is.
            static const QString kType = QStringLiteral("type");
            QVariantMap& object = *plain->object;
            const auto named = object.constFind(kType);
            const bool same = named != object.constEnd() && named->typeId() == QMetaType::QString &&
                              QtPrivate::equalStrings(QStringView(*static_cast<const QString*>(named->constData())),
                                                      QUtf8StringView(plain->type));
            if (!same) object.insert(kType, QString::fromUtf8(plain->type));
        }
        return std::move(*plain->object);
    }
    QString error;
    const auto* module = programModule<LinkEnvelopeModule>(&error);
    if (module == nullptr) throw FrameDecodeError(("the envelope reader is missing: " + error).toStdString());
    ParsedEnvelope envelope = module->parse(bytes);
    switch (envelope.kind) {
    case ParsedEnvelope::Kind::notAnEnvelope:
        throw FrameDecodeError("bytes are no WsEnvelope");
    case ParsedEnvelope::Kind::json: {
        // The runtime has checked the UTF-8 of string fields while parsing; no second check.
        auto map = parseCheckedUtf8Object(envelope.json);
        if (!map) throw FrameDecodeError("jsonFallback holds no JSON object");
        if (!envelope.type.isEmpty()) map->insert(QStringLiteral("type"), envelope.type);
        return *map;
    }
    case ParsedEnvelope::Kind::noPayload:
        return QVariantMap{{QStringLiteral("type"), envelope.type}};
    case ParsedEnvelope::Kind::typed:
        break;
    }
    if (!envelope.type.isEmpty()) envelope.fields.insert(QStringLiteral("type"), envelope.type);
    return std::move(envelope.fields);
}

QString payloadCaseName(int fieldNumber) {
    if (fieldNumber == 0) return QStringLiteral("WsEnvelope_Payload.notSet");
    const auto* module = programModule<LinkEnvelopeModule>();
    return module != nullptr ? module->payloadMemberName(fieldNumber) : QString();
}

}  // namespace vontu
