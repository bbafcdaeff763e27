#include "upload_routes.h"

#include "api_router.h"
#include "object_store.h"
#include "password_hash.h"
#include "server_context.h"

#include <QRegularExpression>

namespace devserver {

namespace {

// {extension, category, contentType} -> {putUrl, fileUrl}. The key is chosen here, never by the
// client, so an upload cannot overwrite another user's object.
HttpReply presign(ServerContext& ctx, HttpRequest& request) {
    const QJsonObject body = request.json();
    const QString category = body.value(QStringLiteral("category")).toString();
    const QString extension = body.value(QStringLiteral("extension")).toString().toLower();
    static const QRegularExpression categoryPattern(QStringLiteral("^[a-z][a-z0-9_]{0,31}$"));
    static const QRegularExpression extensionPattern(QStringLiteral("^[a-z0-9]{0,10}$"));
    if (!categoryPattern.match(category).hasMatch())
        return HttpReply::error(400, QStringLiteral("上传类别无效"), "bad_category");
    if (!extensionPattern.match(extension).hasMatch())
        return HttpReply::error(400, QStringLiteral("文件类型无效"), "bad_extension");
    QString key = category + QLatin1Char('/') + request.userId + QLatin1Char('/') + randomHex(12);
    if (!extension.isEmpty()) key += QLatin1Char('.') + extension;
    if (!ObjectStore::isValidKey(key)) return HttpReply::error(400, QStringLiteral("上传类别无效"), "bad_key");
    const QString url = ctx.httpBase() + QStringLiteral("/oss/") + key;
    return HttpReply::ok(QJsonObject{{"putUrl", url}, {"fileUrl", url}, {"objectKey", key}});
}

}  // namespace

void registerUploadRoutes(ServerContext& ctx) {
    ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/upload/direct/presign"),
                    [&ctx](HttpRequest& request) { return presign(ctx, request); });
}

}  // namespace devserver
