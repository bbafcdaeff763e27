/*
 * Tells a client whether a newer build than its own exists, from a single database row that a test
 * control call writes. Registration creates the table, so it has to run before either handler uses
 * it. The check reads the row anew on each request, so a release just stored shows in the next
 * answer.
 */
#include "version_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "server_context.h"

#include <QRegularExpression>

namespace devserver {

namespace {

// app_release: at most one row (id 1), the release the version check answers from.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS app_release (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  latest_version TEXT NOT NULL,
  build_number INTEGER NOT NULL,
  force_update INTEGER NOT NULL DEFAULT 0,
  release_notes TEXT NOT NULL DEFAULT '',
  download_url TEXT NOT NULL DEFAULT '');
)sql";

// A query value as a web server reads it: "+" is a blank, "%2B" a plus.
QString formValue(const HttpRequest& request, const QString& key) {
    // The value is taken still encoded, because decoding first would turn "%2B" into a plus and
    // then into a blank. So "1.0.3%2B103" arrives as "1.0.3+103", while a bare "1.0.3+103" becomes
    // "1.0.3 103" and fails the pattern in check().
    QString raw = request.query.queryItemValue(key, QUrl::FullyEncoded);
    raw.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(raw.toUtf8());
}

HttpReply check(ServerContext& ctx, HttpRequest& request) {
    const QString platform = formValue(request, QStringLiteral("platform"));
    const QString version = formValue(request, QStringLiteral("version"));
    // "1.0.3+103": a version name and its build number.
    static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d+)*)\\+(\\d+)$"));
    const QRegularExpressionMatch match = form.match(version);
    // The platform only has to be present; it does not choose the release.
    if (platform.isEmpty() || !match.hasMatch())
        return HttpReply::error(400, QStringLiteral("版本参数错误"), "bad_version");
    const qint64 clientBuild = match.captured(2).toLongLong();
    const auto rows = ctx.db->query(QStringLiteral("SELECT * FROM app_release WHERE id = 1"));
    // With no release stored the client gets its own version and build back, and the reply has no
    // releaseNotes or downloadUrl keys.
    if (rows.isEmpty())
        return HttpReply::ok(QJsonObject{{"hasUpdate", false}, {"forceUpdate", false}, {"latestVersion", match.captured(1)},
                                         {"buildNumber", clientBuild}});
    const QVariantMap row = rows.first();
    const qint64 latestBuild = row.value(QStringLiteral("build_number")).toLongLong();
    // Only build numbers are compared, never version names: against a stored build 104,
    // "1.0.3+103" is offered the update and "1.0.2+104" is not. The force flag counts only
    // together with a newer build, so an up-to-date client is never forced.
    const bool newer = latestBuild > clientBuild;
    return HttpReply::ok(QJsonObject{{"hasUpdate", newer},
                                     {"forceUpdate", newer && row.value(QStringLiteral("force_update")).toInt() != 0},
                                     {"latestVersion", row.value(QStringLiteral("latest_version")).toString()},
                                     {"buildNumber", latestBuild},
                                     {"releaseNotes", row.value(QStringLiteral("release_notes")).toString()},
                                     {"downloadUrl", row.value(QStringLiteral("download_url")).toString()}});
}

}  // namespace

void registerVersionRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kSchema));
    // The handler keeps a reference to ctx, so ctx must outlive the route.
    ctx.router->add(QStringLiteral("GET"), QStringLiteral("/api/open/version/check"),
                    [&ctx](HttpRequest& request) { return check(ctx, request); }, ApiRouter::Access::Public);
}

HttpReply versionTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.method != QLatin1String("POST")) return HttpReply::error(405, QStringLiteral("POST only"), "bad_method");
    const QJsonObject body = request.json();
    const QString latest = body.value(QStringLiteral("latestVersion")).toString();
    const QJsonValue build = body.value(QStringLiteral("buildNumber"));
    // The build must be a JSON number; the string "104" is refused.
    if (latest.isEmpty() || !build.isDouble()) return HttpReply::error(400, QStringLiteral("latestVersion and buildNumber"), "bad_request");
    // The fixed id 1 makes each call replace the whole release: a field left out goes back to
    // false or empty instead of keeping its earlier value.
    if (!ctx.db->exec(QStringLiteral("INSERT OR REPLACE INTO app_release (id, latest_version, build_number, force_update, release_notes, "
                                     "download_url) VALUES (1, ?, ?, ?, ?, ?)"),
                      {latest, static_cast<qint64>(build.toDouble()), body.value(QStringLiteral("forceUpdate")).toBool() ? 1 : 0,
                       body.value(QStringLiteral("releaseNotes")).toString(), body.value(QStringLiteral("downloadUrl")).toString()}))
        return HttpReply::error(500, QStringLiteral("保存失败"), "store_failed");
    return HttpReply::ok();
}

}  // namespace devserver
