#pragma once

// Turning WebSocket frames into message maps and back: JSON texts, and the WsEnvelope that carries
// a message in binary frames. Pure functions, safe on any thread; the link parses large frames on a
// worker with them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace vontu {

// A frame that cannot be turned into a message map.
class FrameDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses one JSON text. A JSON object gives its map (nested objects as QVariantMap, arrays as
// QVariantList, integral numbers as qint64); any other JSON value gives nullopt; text that is no
// JSON throws FrameDecodeError.
std::optional<QVariantMap> parseJsonObject(const QByteArray& utf8);
std::optional<QVariantMap> parseJsonObject(const QString& text);

// Strict UTF-8 (malformed sequences are an error, not a replacement character).
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

// The bytes of a WsEnvelope that carries the message as JSON: type = the message's "type" ("" when
// absent), jsonFallback = the whole message as JSON text; nothing else is set.
QByteArray encodeJsonEnvelope(const QVariantMap& message);
// The same from JSON text the caller has already checked to be one object of this type.
QByteArray encodeJsonEnvelope(const QString& type, const QByteArray& jsonText);

// One received binary frame as a message map:
// - jsonFallback: the JSON object it holds, its "type" replaced by the envelope's type when that is
//   not empty;
// - no payload: {"type": envelope type};
// - a typed payload: the envelope's fields keyed by field number ("1" type, "2" requestId, the
//   member's number for the payload), plus "type" when the envelope names one.
// Throws FrameDecodeError for bytes that are no envelope and for a jsonFallback that holds no
// JSON object.
QVariantMap decodeEnvelope(const QByteArray& bytes);

// "WsEnvelope_Payload.newMessage", "WsEnvelope_Payload.notSet": the text form of the payload case of
// an envelope (its member's field number, 0 for none).
QString payloadCaseName(int fieldNumber);

}  // namespace vontu
