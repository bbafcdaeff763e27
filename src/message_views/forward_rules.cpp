/*
 * Decides where messages can be forwarded, which messages go along and in what order, and what the
 * user is told. Apart from ForwardSelection these are functions without state over variant maps,
 * and rows are matched by the text of their "id".
 */
#include "message_views/forward_rules.h"

#include "chat/chat_rules.h"

#include <QSet>

#include <algorithm>

namespace vontu {
namespace {

// Replaces a missing seqId in the sort, so pending rows go behind numbered ones.
constexpr qint64 kPendingSeqForOrder = 9007199254740991LL;
constexpr int kChannelType = 2;

// A single target is not mentioned; from 2 on the text gets "到 2 个会话" at its end.
QString appendTargets(QString text, int targets) {
    if (targets >= 2) text += QStringLiteral("到 %1 个会话").arg(targets);
    return text;
}

}  // namespace

QList<QVariantMap> forwardTargetsOf(const QList<QVariantMap>& storeRows, const std::optional<QString>& currentConversationId) {
    QList<QVariantMap> out;
    QSet<QString> taken;
    for (const QVariantMap& row : storeRows) {
        const QVariant idValue = row.value(QStringLiteral("id"));
        // Tested on the raw value, before it is turned into text.
        if (!idValue.isValid() || idValue.isNull()) continue;
        const QString id = valueText(idValue);
        if (currentConversationId && id == *currentConversationId) continue;
        if (asInteger(row.value(QStringLiteral("type")), 0) == kChannelType) continue;
        // The first row with an id wins and keeps its place; later ones are dropped.
        if (taken.contains(id)) continue;
        taken.insert(id);
        out << row;
    }
    return out;
}

QList<QVariantMap> filterForwardTargets(const QList<QVariantMap>& rows, const QString& query) {
    // A query of blanks only is empty after trimming and filters nothing.
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return rows;
    QList<QVariantMap> out;
    for (const QVariantMap& row : rows)
        if (valueText(row.value(QStringLiteral("peer_user_name"))).toLower().contains(q)) out << row;
    return out;
}

QString forwardTargetName(const QVariantMap& row) {
    if (asInteger(row.value(QStringLiteral("type")), 0) == 1) {
        // The order of the keys is the order of preference.
        for (const char* key : {"group_remark", "group_name"}) {
            const QString text = valueText(row.value(QLatin1String(key)));
            if (!text.isEmpty()) return text;
        }
        return QStringLiteral("群聊");
    }
    const QString name = valueText(row.value(QStringLiteral("peer_user_name")));
    return name.isEmpty() ? QStringLiteral("未知会话") : name;
}

QString forwardConfirmLabel(int selectedCount, bool allowMultiple) {
    if (selectedCount <= 0) return QStringLiteral("请选择联系人");
    if (!allowMultiple) return QStringLiteral("确认转发");
    return QStringLiteral("确认转发 (%1)").arg(selectedCount);
}

// The match is looked for before anything is cleared, so in single mode a second pick of the same
// row leaves nothing selected, while picking B after A leaves only B.
void ForwardSelection::toggle(const QVariantMap& row) {
    const QString id = valueText(row.value(QStringLiteral("id")));
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        if (valueText(_rows.at(i).value(QStringLiteral("id"))) == id) {
            _rows.removeAt(i);
            return;
        }
    }
    if (!_multiple) _rows.clear();
    // Rows are added at the end: picking A, B, then A twice more gives B, A.
    _rows << row;
}

bool ForwardSelection::contains(const QString& id) const {
    return std::any_of(_rows.begin(), _rows.end(), [&](const QVariantMap& r) { return valueText(r.value(QStringLiteral("id"))) == id; });
}

QList<QVariantMap> selectedMessagesOf(const QStringList& selectedIds, const QList<QVariantMap>& messages) {
    const QSet<QString> wanted(selectedIds.begin(), selectedIds.end());
    QList<QVariantMap> out;
    for (const QVariantMap& m : messages)
        if (wanted.contains(valueText(m.value(QStringLiteral("id"))))) out << m;
    // Sequence numbers 7, none, 3 become 3, 7, none. The sort is stable, so several pending rows
    // keep their order in the list.
    std::stable_sort(out.begin(), out.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return asInteger(a.value(QStringLiteral("seqId")), kPendingSeqForOrder) <
               asInteger(b.value(QStringLiteral("seqId")), kPendingSeqForOrder);
    });
    return out;
}

bool isForwardableMessage(const QVariantMap& message) {
    // A message without a type counts as 0 and can be forwarded.
    const qint64 type = asInteger(message.value(QStringLiteral("contentType")), 0);
    return type != 2 && type != 5;
}

QString multiSelectReportTarget(const QList<QVariantMap>& selected) {
    if (selected.isEmpty()) return {};
    // Points into the caller's list, which stays unchanged during the call.
    const QVariantMap* pick = &selected.first();
    for (const QVariantMap& m : selected) {
        if (!isTrue(m.value(QStringLiteral("isMe")))) {
            pick = &m;
            break;
        }
    }
    return valueText(pick->value(QStringLiteral("senderId")));
}

QString oneByOneForwardText(int messages, int targets) {
    return appendTargets(QStringLiteral("已逐条转发 %1 条消息").arg(messages), targets);
}

QString oneByOneForwardFailureText(int sent, int failed) {
    return QStringLiteral("已转发 %1 条，失败 %2 条（网络中断）").arg(sent).arg(failed);
}

QString mergedForwardText(int messages, int targets) {
    return appendTargets(QStringLiteral("已批量转发 %1 条消息").arg(messages), targets);
}

// Counts conversations, whereas oneByOneForwardFailureText counts messages.
QString mergedForwardFailureText(int sent, int failed) {
    return QStringLiteral("已发送到 %1 个会话，失败 %2 个（网络中断）").arg(sent).arg(failed);
}

}  // namespace vontu
