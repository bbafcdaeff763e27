/*
 * Keeps timeline moments in a local table and gives the newest of them back as maps. Saving turns
 * the maps into insert statements, with the nested lists written as JSON text, and hands them to
 * the database as one batch; loading runs one query and rebuilds a map from each row. Writing
 * replaces a missing or unsuitable list by an empty one, while reading is strict, so one
 * unreadable row fails the whole load.
 */
#include "store/moments_cache_dao.h"

#include "store/database.h"
#include "store/store_error.h"
#include "store/store_values.h"

#include "platform/clock.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <vector>

namespace vontu {

using namespace storevalues;

namespace {

constexpr int kReadLimit = 30;

// A value that is not a list, a missing one included, is stored as "[]", which decodeList reads
// back as an empty list.
QString listJson(const QVariant& v) {
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) return jsonText(v);
    return QStringLiteral("[]");
}

// NULL reads as an empty list. The elements are checked one by one: [{"a":1},2] parses as an array
// but is rejected at the 2, so callers get a list of maps or an exception.
QVariantList decodeList(const QVariant& stored, const char* column) {
    const QString text = isNullish(stored) ? QStringLiteral("[]") : stored.toString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw StoreError(QStringLiteral("moments_cache.%1 is not a JSON list").arg(QLatin1String(column)));
    QVariantList list;
    for (const auto& element : doc.array()) {
        if (!element.isObject())
            throw StoreError(QStringLiteral("moments_cache.%1 holds an element that is not an object").arg(QLatin1String(column)));
        list.append(element.toObject().toVariantMap());
    }
    return list;
}

// NULL and an absent column fail here too, since neither holds a QString.
QString requiredText(const QVariantMap& row, const char* column) {
    const QVariant v = row.value(QLatin1String(column));
    if (v.typeId() != QMetaType::QString)
        throw StoreError(QStringLiteral("moments_cache.%1 is not text").arg(QLatin1String(column)));
    return v.toString();
}

QString textOr(const QVariant& v, const QString& fallback) {
    return isNullish(v) ? fallback : v.toString();
}

}  // namespace

MomentsCacheDao::MomentsCacheDao(DatabaseProvider database) : _database(std::move(database)) {}

QCoro::Task<> MomentsCacheDao::saveMoments(QVariantList moments, bool replace) {
    // With replace set, an empty list must go on, because it still has to clear the table.
    if (moments.isEmpty() && !replace) co_return;
    auto database = co_await _database();
    // Read once before the loop, so all rows of one call carry the same cached_at.
    const qint64 now = Clock::instance().nowMs();
    std::vector<SqlStatement> statements;
    for (const QVariant& entry : moments) {
        // Anything but a moment map would only leave a row without id behind.
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap m = entry.toMap();
        const QVariant visibility = m.value(QStringLiteral("visibilityType"));
        // The values must stay in the order of the column list, as they are bound by position. OR
        // REPLACE drops the old row as a whole, so a column left out here would not keep its
        // former value.
        statements.push_back(
            {"INSERT OR REPLACE INTO moments_cache (id, user_id, user_display_name, user_avatar_url, content, "
             "medias_json, likes_json, comments_json, visibility_type, created_at, cached_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {stringOrEmpty(m.value(QStringLiteral("id"))), stringOrEmpty(m.value(QStringLiteral("userId"))),
              nullable(textOrNull(m.value(QStringLiteral("userDisplayName")), "userDisplayName")),
              nullable(textOrNull(m.value(QStringLiteral("userAvatarUrl")), "userAvatarUrl")),
              stringOrEmpty(m.value(QStringLiteral("content"))), listJson(m.value(QStringLiteral("medias"))),
              listJson(m.value(QStringLiteral("likes"))), listJson(m.value(QStringLiteral("comments"))),
              isNullish(visibility) ? QStringLiteral("PUBLIC") : stringOrEmpty(visibility),
              asInt(m.value(QStringLiteral("createdAt"))), now}});
    }
    // Runs only once all statements are built: a name of the wrong kind throws in the loop above,
    // while the old cache is still untouched.
    if (replace) co_await database->execute("DELETE FROM moments_cache");
    if (!statements.empty()) co_await database->batch(std::move(statements));
}

QCoro::Task<QList<QVariantMap>> MomentsCacheDao::getCachedMoments() {
    auto database = co_await _database();
    const QVariantList args{kReadLimit};
    const auto rows = co_await database->query("SELECT * FROM moments_cache ORDER BY created_at DESC LIMIT ?", args);
    QList<QVariantMap> moments;
    moments.reserve(rows.size());
    for (const auto& row : rows) moments.append(rowToMoment(row));
    co_return moments;
}

// The reverse of the mapping in saveMoments, except that cached_at is left out. A missing display
// name or avatar, stored as NULL, comes back as empty text.
QVariantMap MomentsCacheDao::rowToMoment(const QVariantMap& row) {
    QVariantMap m;
    m.insert(QStringLiteral("id"), requiredText(row, "id"));
    m.insert(QStringLiteral("userId"), requiredText(row, "user_id"));
    m.insert(QStringLiteral("userDisplayName"), textOr(row.value(QStringLiteral("user_display_name")), QString()));
    m.insert(QStringLiteral("userAvatarUrl"), textOr(row.value(QStringLiteral("user_avatar_url")), QString()));
    m.insert(QStringLiteral("content"), textOr(row.value(QStringLiteral("content")), QString()));
    m.insert(QStringLiteral("medias"), decodeList(row.value(QStringLiteral("medias_json")), "medias_json"));
    m.insert(QStringLiteral("likes"), decodeList(row.value(QStringLiteral("likes_json")), "likes_json"));
    m.insert(QStringLiteral("comments"), decodeList(row.value(QStringLiteral("comments_json")), "comments_json"));
    m.insert(QStringLiteral("visibilityType"),
             textOr(row.value(QStringLiteral("visibility_type")), QStringLiteral("PUBLIC")));
    m.insert(QStringLiteral("createdAt"), asInt(row.value(QStringLiteral("created_at"))));
    return m;
}

}  // namespace vontu
