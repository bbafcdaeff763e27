#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QVariantMap>

namespace vontu {

// The media keys the server pushes (key id to 32-byte AES key, and the id of the current key),
// kept in the credential store under "vontu_media_keys" so that media stay readable across
// restarts. Uploads encrypt with the current key; downloads pick the key by id.
class MediaKeyService final {
public:
    static MediaKeyService& instance();

    // Reads the stored keys; never fails (a failure is logged and leaves the keys as they were).
    QCoro::Task<> loadFromStorage();
    // {"currentKeyId", "keys": [{"keyId", "keyB64"}], "alg"}: replaces the held keys and stores
    // them. Without "currentKeyId" or "keys" nothing happens.
    QCoro::Task<> acceptPush(QVariantMap data);

    QString currentKeyId() const { return _currentKeyId; }
    const QHash<QString, QByteArray>& keys() const { return _keys; }
    QByteArray key(const QString& keyId) const { return _keys.value(keyId); }
    QString algorithm() const { return _algorithm; }

    void resetForTests();

private:
    MediaKeyService() = default;

    QString _currentKeyId;
    QHash<QString, QByteArray> _keys;
    QString _algorithm = QStringLiteral("AES-256-GCM");
};

}  // namespace vontu
