#pragma once

// How payloads appear in the link's log lines: secrets masked, pretty-printed, cut.

#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantMap>

namespace vontu {

// True for keys whose values never reach a log line: tokens, passwords, secrets, signatures,
// cookies and authorisation headers, in any letter case ("token", "accessToken", "userSig",
// "paymentPassword", "Authorization" ...).
bool isSecretKey(QStringView key);

// JSON with two spaces per level and ": " between key and value. With maskSecretValues, the value
// under every secret key at any depth (inside maps and lists) is written as "***"; empty and null
// values stay as they are, so that a missing token remains visible.
QString toIndentedJson(const QVariant& value, bool maskSecretValues = false);

// The text of a payload in the send and receive log lines: masked, indented, and cut after 1000
// characters with a note of the full length.
QString describePayload(const QVariantMap& message);

}  // namespace vontu
