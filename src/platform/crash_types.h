#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

// What the crash-report client keeps and sends: breadcrumbs (a trail of recent happenings sent
// with every later event), the scope (tags, contexts, user) and the events themselves.

enum class CrashLevel { debug, info, warning, error, fatal };
QString crashLevelName(CrashLevel level);

struct CrashBreadcrumb {
    QString message;
    QString category;
    QString type;  // "default", "debug", "http" …; empty: none
    QVariantMap data;
    CrashLevel level = CrashLevel::info;
    qint64 timestampMs = 0;  // UTC, Unix milliseconds
};

struct CrashUser {
    QString id;
};

class CrashScope {
public:
    void setTag(const QString& key, const QString& value) { _tags.insert(key, value); }
    void setContext(const QString& name, const QVariantMap& value) { _contexts.insert(name, value); }
    void setUser(std::optional<CrashUser> user) { _user = std::move(user); }

    const QMap<QString, QString>& tags() const { return _tags; }
    const QVariantMap& contexts() const { return _contexts; }
    const std::optional<CrashUser>& user() const { return _user; }

    // This scope with `other` laid over it (other's entries win).
    CrashScope merged(const CrashScope& other) const;

private:
    QMap<QString, QString> _tags;
    QVariantMap _contexts;
    std::optional<CrashUser> _user;
};

}  // namespace vontu
