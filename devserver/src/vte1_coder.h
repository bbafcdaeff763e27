#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace devserver {

// The server's own reader and writer of the "VTE1" media blob, kept apart from the client's so
// that a fault in one shows as a blob the other cannot open:
//   "VTE1" | version | n | key id (n bytes) | nonce (12) | ciphertext | tag (16)
// AES-256-GCM over the associated data VONTU_MEDIA_AAD_PREFIX + media id.
namespace vte1 {

QByteArray associatedData(const QString& mediaId);

// Empty on failure (key not 32 bytes, key id over 255 bytes).
QByteArray seal(const QByteArray& plaintext, const QString& mediaId, const QByteArray& key, const QString& keyId);

// The key id named in the blob's head, when the head is whole.
std::optional<QString> keyIdOf(const QByteArray& blob);

// The plaintext, or none with the reason in *why.
std::optional<QByteArray> open(const QByteArray& blob, const QString& mediaId, const QByteArray& key, QString* why);

}  // namespace vte1

}  // namespace devserver
