// The link-envelope module: the only code of the program that calls the protobuf runtime.

#include "messaging/link_envelope_module.h"
#include "platform/program_module.h"

#include "link.pb.h"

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

QVariantMap toFieldNumberMap(const Message& message);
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

// A parsed message as a map keyed by decimal field numbers: every field present becomes one entry;
// strings, booleans and 32-bit integers stay as they are, 64-bit integers become decimal text,
// enumeration values their numbers, byte strings Base64 text, messages nested maps of the same
// form, repeated fields lists; a map field is a list of {"1": key, "2": value}. Absent fields and
// empty lists are left out.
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

ParsedEnvelope parse(const QByteArray& bytes) {
    ParsedEnvelope out;
    pelvaro::WsEnvelope envelope;
    if (!envelope.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) return out;
    out.type = fromStd(envelope.type());
    switch (envelope.payload_case()) {
    case pelvaro::WsEnvelope::kJsonFallback:
        out.kind = ParsedEnvelope::Kind::json;
        out.json = envelope.jsonfallback();
        return out;
    case pelvaro::WsEnvelope::PAYLOAD_NOT_SET:
        out.kind = ParsedEnvelope::Kind::noPayload;
        return out;
    default:
        break;
    }
    try {
        out.fields = toFieldNumberMap(envelope);
        out.kind = ParsedEnvelope::Kind::typed;
    } catch (...) {
        out.kind = ParsedEnvelope::Kind::noPayload;
    }
    return out;
}

QString payloadMemberName(int fieldNumber) {
    const auto* descriptor = pelvaro::WsEnvelope::descriptor();
    const FieldDescriptor* f = descriptor->FindFieldByNumber(fieldNumber);
    if (!f || f->containing_oneof() != descriptor->FindOneofByName("payload")) return {};
    return QStringLiteral("WsEnvelope_Payload.") + fromStd(f->name());
}

constexpr LinkEnvelopeModule kTable{LinkEnvelopeModule::kVersion, &parse, &payloadMemberName};

}  // namespace

}  // namespace vontu

VONTU_MODULE_ENTRY const void* vontu_link_envelope_module() {
    return &vontu::kTable;
}
