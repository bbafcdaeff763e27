/*
 * Takes users' reports about a user or a message and stores them for tests to read back. submit
 * checks the fields, then that the target exists for the reporter, and only then inserts a row;
 * reportTestControl lists the rows. Both need the table that registerReportRoutes creates.
 */
#include "report_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "http_types.h"
#include "message_routes.h"
#include "server_context.h"

#include <QDateTime>
#include <QJsonArray>

namespace devserver {

namespace {

// reports: what users reported, one row per submission.
constexpr const char* kReportSchema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  reporter_id TEXT NOT NULL,
  target_id TEXT NOT NULL,
  target_type TEXT NOT NULL,
  category TEXT NOT NULL,
  description TEXT NOT NULL,
  created_at INTEGER NOT NULL);
)sql";

// Counted by reportCharacters, not in UTF-16 units.
constexpr qsizetype kMaxReportDescription = 200;

// Counts code points: a letter followed by an emoji stored as a surrogate pair has size 3 but
// counts as 2. A surrogate without its partner counts as one.
qsizetype reportCharacters(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The bound is tested before the next unit is read, as text may end in a high surrogate.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

// Refusals have the same two fields as the success reply, so a client can read "success" and
// "message" whatever the status.
HttpReply refused(int status, const QString& message) {
    return HttpReply::json(status, QJsonObject{{"success", false}, {"message", message}});
}

// The checks run from cheap to costly, with the database asked last, and the first that fails
// decides the message.
HttpReply submit(ServerContext& ctx, HttpRequest& request) {
    // A category has to equal one of these texts exactly, so a change here must be matched by the
    // clients that send them.
    static const QStringList kCategories{QStringLiteral("色情/性暗示"), QStringLiteral("暴力/血腥"), QStringLiteral("诈骗/欺诈"),
                                         QStringLiteral("垃圾信息"), QStringLiteral("违法违规"), QStringLiteral("其他")};
    const QJsonObject body = request.json();
    const QJsonValue targetId = body.value(QStringLiteral("targetId"));
    const QJsonValue targetType = body.value(QStringLiteral("targetType"));
    const QJsonValue category = body.value(QStringLiteral("category"));
    const QJsonValue description = body.value(QStringLiteral("description"));
    if (!targetId.isString() || targetId.toString().isEmpty()) return refused(400, QStringLiteral("举报对象无效"));
    // A value that is not a string reads as empty text and fails both comparisons.
    if (targetType.toString() != QLatin1String("USER") && targetType.toString() != QLatin1String("MESSAGE"))
        return refused(400, QStringLiteral("举报类型无效"));
    if (!category.isString() || !kCategories.contains(category.toString())) return refused(400, QStringLiteral("举报原因无效"));
    // The description may be left out and is then stored as empty text, but an explicit null is
    // refused.
    if (!description.isUndefined() && !description.isString()) return refused(400, QStringLiteral("补充说明无效"));
    if (reportCharacters(description.toString()) > kMaxReportDescription) return refused(400, QStringLiteral("补充说明最多 200 字"));
    const QString id = targetId.toString();
    // A message must be both visible to the reporter and in a conversation they can read.
    // Otherwise the answer is the same 404 as for an unknown id, so it does not reveal that the
    // message exists.
    const bool exists = targetType.toString() == QLatin1String("USER")
                            ? !ctx.db->query(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {id}).isEmpty()
                            : [&] {
                                  const auto row = ctx.messages->visibleRow(request.userId, id);
                                  return row && ctx.messages->canRead(request.userId, row->value("conversation_id").toString());
                              }();
    if (!exists) return refused(404, QStringLiteral("举报对象不存在"));
    // No uniqueness rule applies, so reporting the same target twice leaves two rows.
    if (!ctx.db->exec(QStringLiteral("INSERT INTO reports (reporter_id, target_id, target_type, category, description, created_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?)"),
                      {request.userId, id, targetType.toString(), category.toString(), description.toString(),
                       QDateTime::currentMSecsSinceEpoch()}))
        return refused(500, QStringLiteral("保存失败"));
    return HttpReply::json(200, QJsonObject{{"success", true}, {"message", QStringLiteral("举报已提交")}});
}

}  // namespace

void registerReportRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kReportSchema));
    // The handler holds ctx by reference, so ctx must outlive the router's use of it.
    ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/report"), [&ctx](HttpRequest& request) { return submit(ctx, request); });
}

HttpReply reportTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.method != QLatin1String("GET")) return HttpReply::error(405, QStringLiteral("GET only"), "bad_method");
    QJsonArray out;
    // Ids grow with each insert, so the list is in order of submission. The id and the time are
    // left out of the answer.
    for (const auto& row : ctx.db->query(QStringLiteral("SELECT reporter_id, target_id, target_type, category, description "
                                                        "FROM reports ORDER BY id")))
        out.append(QJsonObject{{"reporterId", row.value("reporter_id").toString()},
                               {"targetId", row.value("target_id").toString()},
                               {"targetType", row.value("target_type").toString()},
                               {"category", row.value("category").toString()},
                               {"description", row.value("description").toString()}});
    return HttpReply::ok(out);
}

}  // namespace devserver
