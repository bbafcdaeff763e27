#pragma once

// How payloads appear in the link's log lines: secrets masked, pretty-printed, cut.

#include "diagnostics/secret_keys.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vontu {

// JSON with two spaces per level and ": " between key and value. With maskSecretValues, the value
// under every secret key (isSecretKey: credentials and key material) at any depth, inside maps
// and lists, is written as "***"; empty and null values stay as they are, so that a missing
// token remains visible.
QString toIndentedJson(const QVariant& value, bool maskSecretValues = false);

// The text of a payload in the send and receive log lines: masked, indented, and cut after 1000
// characters with a note of the full length.
// Only the kept part is ever built; the rest of the payload is walked to count its length.
QString describePayload(const QVariantMap& message);
// The same text appended to out (a log line's head). describedPayloadLength gives its length
// without building it (a walk that allocates nothing).
void appendDescribedPayload(QString& out, const QVariantMap& message);
qsizetype describedPayloadLength(const QVariantMap& message);

}  // namespace vontu
