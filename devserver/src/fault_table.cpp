/*
 * Turns a JSON description into a scripted HTTP fault, keeps such faults in the order they were
 * added and picks the one that applies to a request. fromJson builds the fault, add gives it an
 * id, and take searches from the oldest, so an earlier broad fault hides a later narrow one until
 * it runs out. Ids go on rising after clear(), which empties the list but leaves the counter
 * alone.
 */
#include "fault_table.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace devserver {

std::optional<HttpFault> HttpFault::fromJson(const QJsonObject& o, QString* error) {
    HttpFault f;
    // Upper case because take compares the method exactly; an absent method stays empty and
    // matches them all.
    f.method = o.value("method").toString().toUpper();
    f.pathPrefix = o.value("path").toString();
    if (!f.pathPrefix.startsWith('/')) {
        *error = QStringLiteral("fault needs a \"path\" starting with /");
        return std::nullopt;
    }
    f.status = o.value("status").toInt(0);
    if (o.value("body").isString()) {
        f.body = o.value("body").toString().toUtf8();
    } else if (o.value("body").isObject()) {
        f.body = QJsonDocument(o.value("body").toObject()).toJson(QJsonDocument::Compact);
    }
    if (o.contains("contentType")) f.contentType = o.value("contentType").toString().toUtf8();
    const QJsonObject headers = o.value("headers").toObject();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        f.headers.append({it.key().toLatin1(), it.value().toString().toUtf8()});
    f.delayMs = o.value("delayMs").toInt(0);
    f.hang = o.value("hang").toBool(false);
    f.drop = o.value("drop").toBool(false);
    f.stallAfterBytes = o.value("stallAfterBytes").toInteger(-1);
    f.remaining = o.value("times").toInt(-1);
    return f;
}

QJsonObject HttpFault::toJson() const {
    return {{"id", id},         {"method", method}, {"path", pathPrefix}, {"status", status},
            {"delayMs", delayMs}, {"hang", hang},     {"drop", drop},       {"times", remaining},
            {"stallAfterBytes", stallAfterBytes}};
}

int FaultTable::add(HttpFault fault) {
    fault.id = _nextId++;
    _faults.push_back(fault);
    return fault.id;
}

std::optional<HttpFault> FaultTable::take(const QString& method, const QString& path) {
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!it->method.isEmpty() && it->method != method) continue;
        if (!path.startsWith(it->pathPrefix)) continue;
        // The copy comes first because erase invalidates the iterator. With times 2, the first
        // match leaves 1, and the second reaches 0 and removes the fault; -1 is not counted down.
        HttpFault hit = *it;
        if (it->remaining > 0 && --it->remaining == 0) _faults.erase(it);
        return hit;
    }
    return std::nullopt;
}

QJsonArray FaultTable::toJson() const {
    QJsonArray a;
    for (const auto& f : _faults) a.append(f.toJson());
    return a;
}

}  // namespace devserver
