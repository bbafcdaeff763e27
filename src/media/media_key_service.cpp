/*
 * Holds media keys by id in memory, with the id of the current one, and fills them from the
 * credential store, from server pushes and from an HTTP fetch. A push and a fetch take the same
 * path: the set is read whole, replaces the held keys, is written to the store and then releases
 * whoever waits on _ready. Lookups try memory first; getCurrentKey then waits for a push before it
 * asks the server, while keyFor asks at once. The methods are coroutines on shared members, so the
 * held set can change across each co_await.
 */
#include "media/media_key_service.h"

#include "accounts/secure_storage.h"
#include "diagnostics/app_log.h"
#include "net/api_client.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace vontu {

namespace {

const QString kKeysPath = QStringLiteral("/api/media/keys/current");
const QString kDefaultAlgorithm = QStringLiteral("AES-256-GCM");

// Strict decoding: one character outside the alphabet gives none instead of being skipped, so a
// damaged key is not taken for a shorter one. The length is not checked here.
std::optional<QByteArray> decodeKey(const QString& b64) {
    const auto decoded = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

bool isText(const QVariant& v) {
    return v.typeId() == QMetaType::QString;
}

// The pushed set read whole, so that a bad entry anywhere leaves the held set as it was.
struct PushedSet {
    QString currentKeyId;
    QHash<QString, QByteArray> keys;
    QJsonObject stored;  // key id to base64, as the credential store keeps it
};

// Throws at the first malformed field, and index serves just to name the bad entry in the message.
// When two entries carry the same keyId, the later one wins in both keys and stored, which keeps
// the two in step. The current id is not required to be among the keys; getCurrentKey deals with
// that case.
PushedSet readPushedSet(const QVariantMap& data) {
    PushedSet set;
    const QVariant current = data.value(QStringLiteral("currentKeyId"));
    if (!isText(current)) throw std::invalid_argument("currentKeyId is not text");
    set.currentKeyId = current.toString();
    const QVariant list = data.value(QStringLiteral("keys"));
    if (list.typeId() != QMetaType::QVariantList) throw std::invalid_argument("keys is not a list");
    int index = 0;
    for (const QVariant& entry : list.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            throw std::invalid_argument(QStringLiteral("keys[%1] is not a map").arg(index).toStdString());
        const QVariantMap k = entry.toMap();
        const QVariant id = k.value(QStringLiteral("keyId"));
        const QVariant b64 = k.value(QStringLiteral("keyB64"));
        if (!isText(id) || !isText(b64))
            throw std::invalid_argument(QStringLiteral("keys[%1] lacks a text keyId or keyB64").arg(index).toStdString());
        const auto bytes = decodeKey(b64.toString());
        if (!bytes) throw std::invalid_argument(QStringLiteral("keys[%1] is not base64").arg(index).toStdString());
        set.keys.insert(id.toString(), *bytes);
        set.stored.insert(id.toString(), b64.toString());
        ++index;
    }
    return set;
}

}  // namespace

MediaKeyService& MediaKeyService::instance() {
    static MediaKeyService service;
    return service;
}

// Answers a copy, so the caller's key stays valid when a later push replaces the hash.
std::optional<MediaKey> MediaKeyService::held(const QString& keyId) const {
    const auto it = _keys.constFind(keyId);
    if (it == _keys.constEnd()) return std::nullopt;
    return MediaKey{keyId, it.value()};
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
        const QJsonValue current = root.value(QLatin1String("currentKeyId"));
        // A missing or non-text id becomes empty, which getCurrentKey treats as having no current
        // key.
        _currentKeyId = current.isString() ? current.toString() : QString();
        // Added to what is held: a push that came in while the store was read stays.
        const QJsonObject map = root.value(QLatin1String("keys")).toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const auto key = decodeKey(it.value().toString());
            if (!key) throw std::runtime_error(("stored key " + it.key() + " is not base64").toStdString());
            _keys.insert(it.key(), *key);
        }
        appLog(QStringLiteral("[MediaKeyService] loaded %1 keys from storage").arg(_keys.size()));
    } catch (...) {
        appLog(QStringLiteral("[MediaKeyService] loadFromStorage error: ") + currentExceptionText());
    }
}

// The map is taken by value because the coroutine suspends: a reference could outlive the caller's
// map.
QCoro::Task<> MediaKeyService::acceptPush(QVariantMap data) {
    if (!data.contains(QStringLiteral("currentKeyId")) || !data.contains(QStringLiteral("keys"))) co_return;
    PushedSet set;
    try {
        set = readPushedSet(data);
    } catch (...) {
        appLog(QStringLiteral("[MediaKeyService] acceptPush error: ") + currentExceptionText());
        co_return;
    }
    const QVariant alg = data.value(QStringLiteral("alg"));
    // The three members change with no suspension between them, so no other coroutine on this
    // thread sees new keys with an old current id.
    _keys = std::move(set.keys);
    _currentKeyId = set.currentKeyId;
    _algorithm = isText(alg) ? alg.toString() : kDefaultAlgorithm;
    try {
        const QJsonObject root{{"currentKeyId", _currentKeyId}, {"alg", _algorithm}, {"keys", set.stored}};
        co_await SecureStorage::instance().writeMediaKeys(
            QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
    } catch (...) {
        // The keys stay in memory; whoever waits for a stored set goes on waiting.
        appLog(QStringLiteral("[MediaKeyService] acceptPush error: ") + currentExceptionText());
        co_return;
    }
    // Comes after the write, so a released waiter knows the set is stored. The completion is not
    // cleared, so later getCurrentKey calls pass the wait at once.
    if (_ready) _ready->complete();
    appLog(QStringLiteral("[MediaKeyService] accepted push, current=%1, total=%2").arg(_currentKeyId).arg(_keys.size()));
}

// Up to three steps: memory, a wait of at most kReadyWaitMs, then HTTP. A current id whose key is
// not held also goes on to the wait.
QCoro::Task<std::optional<MediaKey>> MediaKeyService::getCurrentKey() {
    if (!_currentKeyId.isEmpty()) {
        if (auto key = held(_currentKeyId)) co_return key;
    }
    // Callers that wait at the same time share one completion, so a single push releases them
    // together.
    if (!_ready) _ready.emplace();
    const Completion<> ready = *_ready;
    // The signal is passed as a parameter, not captured: the lambda object is a temporary and its
    // captures would be gone once the coroutine resumes.
    const bool pushed = co_await withTimeout(
        [](Completion<> signal) -> QCoro::Task<> { co_await signal; }(ready), kReadyWaitMs);
    // A push that names a current key it does not carry answers none: asking the server again
    // would only bring the same set.
    if (pushed && !_currentKeyId.isEmpty()) co_return held(_currentKeyId);
    // Reached after the timeout, or when the wait ended but the current id is empty.
    co_return co_await fetchCurrentKeys();
}

QCoro::Task<std::optional<MediaKey>> MediaKeyService::keyFor(QString keyId) {
    if (auto key = held(keyId)) co_return key;
    co_return co_await fetchCurrentKeys(keyId);
}

QCoro::Task<std::optional<MediaKey>> MediaKeyService::fetchCurrentKeys(QString keyId) {
    const ApiResult result = co_await ApiClient::instance().get(kKeysPath);
    if (!result.ok()) {
        const QString why = result.error ? result.error->message : QStringLiteral("no answer");
        appLog(QStringLiteral("[MediaKeyService] HTTP fallback failed: ") + why);
        co_return std::nullopt;
    }
    const QVariant body = result.data();
    if (body.typeId() != QMetaType::QVariantMap) throw std::runtime_error("media key reply is not a JSON object");
    const QVariantMap map = body.toMap();
    // A reply without "success" is unequal to true as well, so it gives none, without a log line.
    if (map.value(QStringLiteral("success")) != QVariant(true)) co_return std::nullopt;
    const QVariant data = map.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QVariantMap) throw std::runtime_error("media key reply has no data object");
    // Handled as a push, so a fetch for one id replaces the whole held set. acceptPush swallows a
    // bad set, and the lookup below then answers from the keys held before.
    co_await acceptPush(data.toMap());
    co_return held(keyId.isEmpty() ? _currentKeyId : keyId);
}

// Dropping the completion makes the next getCurrentKey without a key wait again, as in a fresh
// process.
void MediaKeyService::resetForTests() {
    _currentKeyId.clear();
    _keys.clear();
    _algorithm = kDefaultAlgorithm;
    _ready.reset();
}

}  // namespace vontu
