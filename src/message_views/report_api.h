#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vontu {

// The six reasons of a report, in display order; the text is also what is sent.
const QStringList& reportReasons();

// {"targetId", "targetType", "category", "description"}: the description trimmed.
QJsonObject reportRequestBody(const QString& category, const QString& description, const QString& targetId,
                              const QString& targetType);

// What the user sees after a report that was not taken: the server's message, else the generic
// text.
QString reportFailureText(const QVariantMap& result);
// The report was taken only when "success" is exactly true.
bool reportAccepted(const QVariantMap& result);

// Reports a user or a message to the service over the API client.
class ReportApi final {
public:
    // POST /api/report. The server's result map; a failed request gives its error result, an
    // unreadable answer {"success": false, "message": "未知错误: ..."}.
    QCoro::Task<QVariantMap> submitReport(QString category, QString description, QString targetId, QString targetType);
};

}  // namespace vontu
