#pragma once

#include "platform/async.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

struct MediaKey {
    QString keyId;
    QByteArray bytes;  // 32 bytes for AES-256-GCM; the cipher refuses other lengths
};

// The media keys the server pushes (key id to 32-byte AES key, and the id of the current key),
// kept in the credential store under "vontu_media_keys" so that media stay readable across
// restarts. Uploads encrypt with the current key; downloads pick the key by id. When a key is
// needed and not at hand, the set is fetched over HTTP ("/api/media/keys/current").
class MediaKeyService final {
public:
    static constexpr int kReadyWaitMs = 5000;

    static MediaKeyService& instance();

    // Reads the stored keys and adds them to the held ones; never fails (a failure is logged and
    // leaves what was restored before it).
    QCoro::Task<> loadFromStorage();
    // {"currentKeyId", "keys": [{"keyId", "keyB64"}], "alg"}: replaces the held keys and stores
    // them; never fails. Without "currentKeyId" or "keys" nothing happens, and a set with one bad
    // entry changes nothing either.
    QCoro::Task<> acceptPush(QVariantMap data);

    // The key for new uploads: at once when held, else after waiting up to 5 s for a push, else
    // from the server. None when there is no current key.
    QCoro::Task<std::optional<MediaKey>> getCurrentKey();
    // The key of that id; asks the server when it is not held.
    QCoro::Task<std::optional<MediaKey>> keyFor(QString keyId);
    // Fetches the set from the server and answers the key of keyId (the current one when empty).
    // Transport and status failures are logged and give none; a reply that is not a key set throws.
    QCoro::Task<std::optional<MediaKey>> fetchCurrentKeys(QString keyId = {});

    QString currentKeyId() const { return _currentKeyId; }
    const QHash<QString, QByteArray>& keys() const { return _keys; }
    QByteArray key(const QString& keyId) const { return _keys.value(keyId); }
    QString algorithm() const { return _algorithm; }

    void resetForTests();

private:
    MediaKeyService() = default;
    std::optional<MediaKey> held(const QString& keyId) const;

    QString _currentKeyId;
    QHash<QString, QByteArray> _keys;
    QString _algorithm = QStringLiteral("AES-256-GCM");
    // Made by the first getCurrentKey that has to wait; completed by the first push that is stored
    // after that, and then stays completed.
    std::optional<Completion<>> _ready;
};

}  // namespace vontu
