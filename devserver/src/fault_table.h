#pragma once

#include "http_types.h"

#include <QJsonObject>

#include <optional>
#include <vector>

namespace devserver {

// Scripted misbehaviour of the HTTP side, set through the test-control endpoints: a chosen status
// and body, a delay before the answer, an answer that never comes, a body that stops part way
// with the connection kept open, or a dropped connection.
struct HttpFault {
    int id = 0;
    QString method;      // empty: any
    QString pathPrefix;  // matched against the path without query
    int status = 0;      // 0: the real handler answers (after the delay)
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;  // further headers of a chosen answer ("Location" ...)
    int delayMs = 0;
    bool hang = false;  // never answer
    bool drop = false;  // close the connection without an answer
    qint64 stallAfterBytes = -1;  // >= 0: the head and that many bytes of the body, then nothing more
    int remaining = -1;  // how many requests it applies to; -1 without limit

    static std::optional<HttpFault> fromJson(const QJsonObject& o, QString* error);
    QJsonObject toJson() const;
};

class FaultTable {
public:
    int add(HttpFault fault);
    void clear() { _faults.clear(); }
    // The first fault for this request, counted down; nullopt when none applies.
    std::optional<HttpFault> take(const QString& method, const QString& path);
    QJsonArray toJson() const;

private:
    std::vector<HttpFault> _faults;
    int _nextId = 1;
};

}  // namespace devserver
