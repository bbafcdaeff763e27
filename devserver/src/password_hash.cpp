/*
 * Turns passwords into salted strings and checks passwords against them, and makes random hex
 * strings for other code. Hashing and checking share derive, which gives the same bytes for the
 * same password, salt and iteration count.
 */
#include "password_hash.h"

#include <QByteArray>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace devserver {

namespace {
// Used for new hashes only. verifyPassword takes the count from the stored string, so changing
// this leaves older hashes usable.
constexpr int kIterations = 20000;
// The length is not part of the stored string; after a change here, hashes of the old length no
// longer verify.
constexpr int kHashBytes = 32;

QByteArray derive(const QString& password, const QByteArray& salt, int iterations) {
    QByteArray out(kHashBytes, Qt::Uninitialized);
    const QByteArray pw = password.toUtf8();
    PKCS5_PBKDF2_HMAC(pw.constData(), static_cast<int>(pw.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                      iterations, EVP_sha256(), kHashBytes, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}
}  // namespace

// Each byte becomes two digits, so randomHex(6) returns 12 characters.
QString randomHex(int bytes) {
    QByteArray buf(bytes, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), bytes);
    return QString::fromLatin1(buf.toHex());
}

QString hashPassword(const QString& password) {
    QByteArray salt(16, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size()));
    return QStringLiteral("pbkdf2$%1$%2$%3")
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(derive(password, salt, kIterations).toHex()));
}

bool verifyPassword(const QString& password, const QString& stored) {
    const QStringList parts = stored.split('$');
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2")) return false;
    const int iterations = parts[1].toInt();
    // toInt returns 0 for text that is no number, so a malformed count is refused here too.
    if (iterations <= 0) return false;
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray want = QByteArray::fromHex(parts[3].toLatin1());
    const QByteArray got = derive(password, salt, iterations);
    // The sizes must match first, since the comparison reads got.size() bytes from both sides.
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return want.size() == got.size() && CRYPTO_memcmp(want.constData(), got.constData(), got.size()) == 0;
}

}  // namespace devserver
