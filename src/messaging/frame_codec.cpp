#include "messaging/frame_codec.h"

#include "messaging/json_reader.h"

#include "link.pb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUtf8StringView>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <vector>

namespace vontu {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

QString fromStd(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QVariant singleValue(const Message& message, const Reflection& r, const FieldDescriptor& f, int index);

QVariantMap mapEntry(const Message& entry) {
    // Key and value are both written even when they hold their zero value: an entry without its
    // key would be meaningless to the reader.
    const auto* descriptor = entry.GetDescriptor();
    const Reflection& r = *entry.GetReflection();
    QVariantMap out;
    for (int number : {1, 2}) {
        const FieldDescriptor* f = descriptor->FindFieldByNumber(number);
        if (f) out.insert(QString::number(number), singleValue(entry, r, *f, -1));
    }
    return out;
}

QVariant singleValue(const Message& message, const Reflection& r, const FieldDescriptor& f, int index) {
    const bool repeated = index >= 0;
    switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        return repeated ? r.GetRepeatedInt32(message, &f, index) : r.GetInt32(message, &f);
    case FieldDescriptor::CPPTYPE_INT64:
        return QString::number(repeated ? r.GetRepeatedInt64(message, &f, index) : r.GetInt64(message, &f));
    case FieldDescriptor::CPPTYPE_UINT32:
        return repeated ? r.GetRepeatedUInt32(message, &f, index) : r.GetUInt32(message, &f);
    case FieldDescriptor::CPPTYPE_UINT64:
        return QString::number(repeated ? r.GetRepeatedUInt64(message, &f, index) : r.GetUInt64(message, &f));
    case FieldDescriptor::CPPTYPE_DOUBLE:
        return repeated ? r.GetRepeatedDouble(message, &f, index) : r.GetDouble(message, &f);
    case FieldDescriptor::CPPTYPE_FLOAT:
        return static_cast<double>(repeated ? r.GetRepeatedFloat(message, &f, index) : r.GetFloat(message, &f));
    case FieldDescriptor::CPPTYPE_BOOL:
        return repeated ? r.GetRepeatedBool(message, &f, index) : r.GetBool(message, &f);
    case FieldDescriptor::CPPTYPE_ENUM:
        return repeated ? r.GetRepeatedEnumValue(message, &f, index) : r.GetEnumValue(message, &f);
    case FieldDescriptor::CPPTYPE_STRING: {
        const std::string s = repeated ? r.GetRepeatedString(message, &f, index) : r.GetString(message, &f);
        if (f.type() == FieldDescriptor::TYPE_BYTES)
            return QString::fromLatin1(QByteArray(s.data(), static_cast<qsizetype>(s.size())).toBase64());
        return fromStd(s);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
        const Message& nested = repeated ? r.GetRepeatedMessage(message, &f, index) : r.GetMessage(message, &f);
        if (f.is_map()) return mapEntry(nested);
        return toFieldNumberMap(nested);
    }
    }
    return {};
}

}  // namespace

namespace {

std::optional<QVariantMap> objectOf(std::optional<QVariant> value, const QString& error) {
    if (!value) throw FrameDecodeError(error.toStdString());
    if (value->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value->toMap();
}

}  // namespace

namespace {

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
    pelvaro::WsEnvelope envelope;
    envelope.set_type(type.toStdString());
    envelope.set_jsonfallback(jsonText.constData(), static_cast<size_t>(jsonText.size()));
    std::string bytes;
    if (!envelope.SerializeToString(&bytes)) throw std::runtime_error("envelope could not be serialised");
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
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
    pelvaro::WsEnvelope envelope;
    if (!envelope.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())))
        throw FrameDecodeError("bytes are no WsEnvelope");
    const QString type = fromStd(envelope.type());
    switch (envelope.payload_case()) {
    case pelvaro::WsEnvelope::kJsonFallback: {
        // The runtime has checked the UTF-8 of string fields while parsing; no second check.
        auto map = parseCheckedUtf8Object(envelope.jsonfallback());
        if (!map) throw FrameDecodeError("jsonFallback holds no JSON object");
        if (!type.isEmpty()) map->insert(QStringLiteral("type"), type);
        return *map;
    }
    case pelvaro::WsEnvelope::PAYLOAD_NOT_SET:
        return QVariantMap{{QStringLiteral("type"), type}};
    default:
        break;
    }
    try {
        QVariantMap map = toFieldNumberMap(envelope);
        if (!type.isEmpty()) map.insert(QStringLiteral("type"), type);
        return map;
    } catch (...) {
        return QVariantMap{{QStringLiteral("type"), type}};
    }
}

QString payloadCaseName(int fieldNumber) {
    if (fieldNumber == 0) return QStringLiteral("WsEnvelope_Payload.notSet");
    const auto* descriptor = pelvaro::WsEnvelope::descriptor();
    const FieldDescriptor* f = descriptor->FindFieldByNumber(fieldNumber);
    if (!f || f->containing_oneof() != descriptor->FindOneofByName("payload")) return {};
    return QStringLiteral("WsEnvelope_Payload.") + fromStd(f->name());
}

QVariantMap toFieldNumberMap(const Message& message) {
    const Reflection& r = *message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    r.ListFields(message, &fields);
    QVariantMap out;
    for (const FieldDescriptor* f : fields) {
        const QString key = QString::number(f->number());
        if (f->is_repeated()) {
            const int n = r.FieldSize(message, f);
            if (n == 0) continue;
            QVariantList list;
            list.reserve(n);
            for (int i = 0; i < n; ++i) list.append(singleValue(message, r, *f, i));
            out.insert(key, list);
        } else {
            out.insert(key, singleValue(message, r, *f, -1));
        }
    }
    return out;
}

}  // namespace vontu
