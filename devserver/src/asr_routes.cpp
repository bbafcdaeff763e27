/*
 * Answers transcription requests from scripts kept in the database instead of recognising speech.
 * asrTestControl stores a script under a voice address, and the transcribe route looks it up by
 * that address once it has checked that the address names an object in this server's storage. A
 * delay or hang is not part of the script but becomes an entry in the fault table.
 */
#include "asr_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "fault_table.h"
#include "object_store.h"
#include "server_context.h"

#include <QJsonDocument>
#include <QUrl>

namespace devserver {

namespace {

// asr_scripts: the scripted answer of one voice address (a JSON object as in /__test/asr).
constexpr const char* kAsrSchema = R"sql(
CREATE TABLE IF NOT EXISTS asr_scripts (
  url TEXT PRIMARY KEY,
  script TEXT NOT NULL);
)sql";

// The object key of an address of this server's storage, or empty.
QString storedObjectKey(ServerContext& ctx, const QString& address) {
    const QString prefix = ctx.httpBase() + QStringLiteral("/oss/");
    if (!address.startsWith(prefix)) return {};
    // The URL's path leaves out the query, and mid(5) cuts "/oss/", so an address ending in
    // "/oss/a/b.ogg?x=1" gives the key "a/b.ogg".
    const QString key = QUrl(address).path().mid(5);
    if (!ObjectStore::isValidKey(key) || !ctx.objects->exists(key)) return {};
    return key;
}

}  // namespace

void registerAsrRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kAsrSchema));
    ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/asr/transcribe"), [&ctx](HttpRequest& request) {
        const QJsonValue url = request.json().value(QStringLiteral("url"));
        if (!url.isString() || url.toString().isEmpty())
            return HttpReply::api(200, false, QStringLiteral("缺少语音地址"), QJsonValue(), "bad_url");
        if (storedObjectKey(ctx, url.toString()).isEmpty())
            return HttpReply::api(200, false, QStringLiteral("语音文件不存在"), QJsonValue(), "no_object");
        const auto rows = ctx.db->query(QStringLiteral("SELECT script FROM asr_scripts WHERE url = ?"), {url.toString()});
        // Without a stored row the object is empty and the defaults below apply: status 200,
        // success true and kDefaultTranscript, so an unscripted voice file still gets a text.
        const QJsonObject script =
            rows.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(rows.first().value(QStringLiteral("script")).toByteArray()).object();
        const int status = script.value(QStringLiteral("status")).toInt(200);
        const QString message = script.value(QStringLiteral("message")).toString(QStringLiteral("识别失败"));
        // A status outside 200-299 is sent as the HTTP status itself, while success false keeps
        // 200 and reports the failure in the body.
        if (status < 200 || status > 299) return HttpReply::error(status, message, "asr_failed");
        if (!script.value(QStringLiteral("success")).toBool(true)) return HttpReply::api(200, false, message, QJsonValue(), "asr_failed");
        const QString text = script.value(QStringLiteral("text")).toString(QString::fromUtf8(kDefaultTranscript));
        return HttpReply::ok(QJsonObject{{"text", text}});
    });
}

HttpReply asrTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.method != QLatin1String("POST")) return HttpReply::error(405, QStringLiteral("POST only"), "bad_method");
    QJsonObject script = request.json();
    // take removes a key as it reads it, so url, delayMs and hang are not saved with the script.
    const QString url = script.take(QStringLiteral("url")).toString();
    if (url.isEmpty()) return HttpReply::error(400, QStringLiteral("url needed"), "bad_url");
    const int delayMs = script.take(QStringLiteral("delayMs")).toInt(0);
    const bool hang = script.take(QStringLiteral("hang")).toBool(false);
    // The address is the primary key, so a new script replaces the earlier one.
    if (!ctx.db->exec(QStringLiteral("INSERT OR REPLACE INTO asr_scripts (url, script) VALUES (?, ?)"),
                      {url, QString::fromUtf8(QJsonDocument(script).toJson(QJsonDocument::Compact))}))
        return HttpReply::error(500, QStringLiteral("保存失败"), "store_failed");
    // The fault carries the method and path but no voice address, so it is not tied to this
    // script's url.
    if (delayMs > 0 || hang) {
        HttpFault fault;
        fault.method = QStringLiteral("POST");
        fault.pathPrefix = QStringLiteral("/api/asr/transcribe");
        fault.delayMs = delayMs;
        fault.hang = hang;
        fault.remaining = 1;
        ctx.faults->add(fault);
    }
    return HttpReply::ok();
}

}  // namespace devserver
