#pragma once

#include "shell/app_toast_type.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace vontu {

// One user of the search results as its row shows it.
struct UserResultRow {
    QString id;
    QString name;       // "displayName", else "username", else "未知用户"
    QString idLine;     // "ID: " followed by "username"
    QString avatarUrl;  // "avatarUrl", else the placeholder of "id"

    static UserResultRow of(const QVariantMap& user);
};

// The state of the 添加朋友 page: the search by ID (username) or nickname, which the server does
// and which needs at least 2 characters. Only the newest search decides the results: a reply to
// an older one that arrives later is dropped.
class AddFriendController final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinKeywordLength = 2;

    explicit AddFriendController(QObject* parent = nullptr);

    // Runs the search with the text (trimmed); never fails.
    QCoro::Task<> search(QString text);

    bool isSearching() const { return _isSearching; }
    bool hasSearched() const { return _hasSearched; }
    const QVariantList& results() const { return _results; }
    // The signed-in user's "username" as the link last reported it; "" without one.
    static QString ownId();

signals:
    void changed();
    void toast(const QString& message, AppToastType type);

private:
    bool _isSearching = false;
    bool _hasSearched = false;
    QVariantList _results;
    quint64 _generation = 0;
};

}  // namespace vontu
