#include "media/media_key_service.h"

#include "accounts/secure_storage.h"
#include "diagnostics/app_log.h"
#include "platform/async.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vontu {

namespace {

QByteArray decodeKey(const QString& b64) {
    const auto decoded = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

}  // namespace

MediaKeyService& MediaKeyService::instance() {
    static MediaKeyService service;
    return service;
}

QCoro::Task<> MediaKeyService::loadFromStorage() {
    try {
        const auto stored = co_await SecureStorage::instance().readMediaKeys();
        if (!stored || stored->isEmpty()) co_return;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw std::runtime_error(("stored media keys are not a JSON object: " + error.errorString()).toStdString());
        const QJsonObject root = doc.object();
        QHash<QString, QByteArray> keys;
        const QJsonObject map = root.value(QLatin1String("keys")).toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QByteArray key = decodeKey(it.value().toString());
            if (!key.isEmpty()) keys.insert(it.key(), key);
        }
        _currentKeyId = root.value(QLatin1String("currentKeyId")).toString();
        _keys = std::move(keys);
        appLog(QStringLiteral("[MediaKeyService] loaded %1 keys from storage").arg(_keys.size()));
    } catch (...) {
        appLog(QStringLiteral("[MediaKeyService] loadFromStorage error: ") + currentExceptionText());
    }
}

QCoro::Task<> MediaKeyService::acceptPush(QVariantMap data) {
    if (!data.contains(QStringLiteral("currentKeyId")) || !data.contains(QStringLiteral("keys"))) co_return;
    QHash<QString, QByteArray> keys;
    QJsonObject stored;
    for (const QVariant& entry : data.value(QStringLiteral("keys")).toList()) {
        const QVariantMap k = entry.toMap();
        const QString id = k.value(QStringLiteral("keyId")).toString();
        const QString b64 = k.value(QStringLiteral("keyB64")).toString();
        const QByteArray key = decodeKey(b64);
        if (id.isEmpty() || key.isEmpty()) {
            appLog(QStringLiteral("[MediaKeyService] pushed key skipped: missing id or bad Base64"));
            continue;
        }
        keys.insert(id, key);
        stored.insert(id, b64);
    }
    _keys = std::move(keys);
    _currentKeyId = data.value(QStringLiteral("currentKeyId")).toString();
    _algorithm = data.value(QStringLiteral("alg"), QStringLiteral("AES-256-GCM")).toString();
    appLog(QStringLiteral("[MediaKeyService] accepted %1 pushed keys, current=%2").arg(_keys.size()).arg(_currentKeyId));
    try {
        const QJsonObject root{{"currentKeyId", _currentKeyId}, {"keys", stored}, {"alg", _algorithm}};
        co_await SecureStorage::instance().writeMediaKeys(
            QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
    } catch (...) {
        appLog(QStringLiteral("[MediaKeyService] storing pushed keys failed: ") + currentExceptionText());
    }
}

void MediaKeyService::resetForTests() {
    _currentKeyId.clear();
    _keys.clear();
    _algorithm = QStringLiteral("AES-256-GCM");
}

}  // namespace vontu
