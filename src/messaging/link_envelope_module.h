#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <string>

namespace vontu {

// An envelope as the protobuf runtime reads it (see decodeEnvelope).
struct ParsedEnvelope {
    enum class Kind { notAnEnvelope, json, noPayload, typed };
    Kind kind = Kind::notAnEnvelope;
    QString type;
    // Kind::json: the JSON text, its UTF-8 already checked by the runtime.
    std::string json;
    // Kind::typed: the envelope's fields keyed by field number (toFieldNumberMap's form).
    QVariantMap fields;
};

// The table of the link-envelope module (libvontu_link_envelope.so, see
// platform/program_module.h): the protobuf runtime and the link's generated schema, opened at the
// first envelope that needs them rather than at every start. Most envelopes never do: the codec
// writes and reads the plain JSON ones itself. Every function is safe on any thread.
struct LinkEnvelopeModule {
    static constexpr const char* kModule = "vontu_link_envelope";
    static constexpr const char* kEntry = "vontu_link_envelope_module";
    static constexpr int kVersion = 1;

    int version;
    ParsedEnvelope (*parse)(const QByteArray& bytes);
    // payloadCaseName's answer for a member's field number other than 0.
    QString (*payloadMemberName)(int fieldNumber);
};

}  // namespace vontu
