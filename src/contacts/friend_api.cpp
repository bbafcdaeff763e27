#include "contacts/friend_api.h"

#include "diagnostics/app_log.h"
#include "net/api_client.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QSet>

namespace vontu {

namespace {

const QString kFriendList = QStringLiteral("/api/friend/list");
const QString kFriendRequests = QStringLiteral("/api/friend/requests");

QString friendIdOf(const QVariantMap& f) {
    QString id = stringOrEmpty(f.value(QStringLiteral("userId")));
    if (id.isEmpty()) id = stringOrEmpty(f.value(QStringLiteral("id")));
    return id;
}

QVariantMap bodyOf(const ApiResult& result) {
    if (!result.ok()) return apiErrorResult(*result.error);
    const QVariant data = result.data();
    if (data.typeId() != QMetaType::QVariantMap) throw std::runtime_error("the answer is not a JSON object");
    return data.toMap();
}

}  // namespace

FriendApi& FriendApi::instance() {
    static FriendApi api;
    return api;
}

QCoro::Task<QList<QVariantMap>> FriendApi::getLocalFriends() {
    co_return co_await LocalDatabase::instance().getFriends();
}

QCoro::Task<QVariantMap> FriendApi::getFriendList() {
    try {
        const ApiResult result = co_await ApiClient::instance().get(kFriendList);
        QVariantMap body = bodyOf(result);
        const QVariant data = body.value(QStringLiteral("data"));
        if (body.value(QStringLiteral("success")).toBool() && data.typeId() == QMetaType::QVariantList) {
            const QVariantList friends = data.toList();
            QSet<QString> keep;
            for (const QVariant& f : friends) keep.insert(friendIdOf(f.toMap()));
            auto& db = LocalDatabase::instance();
            co_await db.upsertFriends(friends);
            QStringList gone;
            const QList<QVariantMap> stored = co_await db.getFriends();
            for (const QVariantMap& f : stored) {
                const QString id = friendIdOf(f);
                if (!id.isEmpty() && !keep.contains(id)) gone.append(id);
            }
            if (!gone.isEmpty()) co_await db.deleteFriends(gone);
        } else if (!body.value(QStringLiteral("success")).toBool()) {
            appLog(QStringLiteral("[FriendApi] getFriendList failed: ") + stringOrEmpty(body.value(QStringLiteral("message"))));
        }
        co_return body;
    } catch (...) {
        const QString error = currentExceptionText();
        appLog(QStringLiteral("[FriendApi] getFriendList error: ") + error);
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("message"), QStringLiteral("Unknown Error: ") + error}};
    }
}

QCoro::Task<QVariantMap> FriendApi::getPendingFriendRequests() {
    try {
        const ApiResult result = co_await ApiClient::instance().get(kFriendRequests);
        QVariantMap body = bodyOf(result);
        if (!body.value(QStringLiteral("success")).toBool())
            appLog(QStringLiteral("[FriendApi] getPendingFriendRequests failed: ") +
                   stringOrEmpty(body.value(QStringLiteral("message"))));
        co_return body;
    } catch (...) {
        const QString error = currentExceptionText();
        appLog(QStringLiteral("[FriendApi] getPendingFriendRequests error: ") + error);
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("message"), error}};
    }
}

QCoro::Task<bool> FriendApi::refreshFriendList() {
    const QVariantMap result = co_await getFriendList();
    co_return result.value(QStringLiteral("success")).toBool();
}

}  // namespace vontu
