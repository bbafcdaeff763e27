#pragma once

// The pure rules of forwarding: the picker's targets, search, names and button label; the
// multi-select bar's selection, its forwardable messages, its report target and its result
// texts.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace vontu {

// The store's conversation rows the picker offers, in store order: rows without an id, the
// conversation the messages come from, channels and repeated ids left out.
QList<QVariantMap> forwardTargetsOf(const QList<QVariantMap>& storeRows, const std::optional<QString>& currentConversationId);
// The rows whose "peer_user_name" holds the query (trimmed, lower-cased); all rows for an empty
// query.
QList<QVariantMap> filterForwardTargets(const QList<QVariantMap>& rows, const QString& query);
// A group's remark, else its name, else "群聊"; any other row's peer name, else "未知会话".
QString forwardTargetName(const QVariantMap& row);
// "请选择联系人" with nothing selected, "确认转发", or "确认转发 (n)" when several may be chosen.
QString forwardConfirmLabel(int selectedCount, bool allowMultiple);

// The picker's selection in the order the user made it.
class ForwardSelection final {
public:
    explicit ForwardSelection(bool allowMultiple) : _multiple(allowMultiple) {}
    // Selects or deselects; one target only drops every other selection first.
    void toggle(const QVariantMap& row);
    bool contains(const QString& id) const;
    int size() const { return int(_rows.size()); }
    const QList<QVariantMap>& rows() const { return _rows; }

private:
    bool _multiple;
    QList<QVariantMap> _rows;
};

// The loaded messages whose ids are selected, oldest first (pending rows last).
QList<QVariantMap> selectedMessagesOf(const QStringList& selectedIds, const QList<QVariantMap>& messages);
// Everything but voice messages (2) and call records (5).
bool isForwardableMessage(const QVariantMap& message);
// The sender the bar reports: the oldest selected message of someone else, else the first one;
// "" when that message has no sender.
QString multiSelectReportTarget(const QList<QVariantMap>& selectedOldestFirst);

// Result texts of the bar's forwards.
QString oneByOneForwardText(int messages, int targets);
QString oneByOneForwardFailureText(int sent, int failed);
QString mergedForwardText(int messages, int targets);
QString mergedForwardFailureText(int sent, int failed);

}  // namespace vontu
