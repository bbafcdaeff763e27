#pragma once

#include <QString>

namespace devserver {

// PBKDF2-HMAC-SHA256 with a random salt, stored as "pbkdf2$<iterations>$<salt hex>$<hash hex>".
QString hashPassword(const QString& password);
bool verifyPassword(const QString& password, const QString& stored);
QString randomHex(int bytes);

}  // namespace devserver
