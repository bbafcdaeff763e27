#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <optional>

namespace vontu {

class LocalDatabase;

// The state of a one-to-one conversation's information page: remark, mute and pin, each taking
// effect at once, written to the stored row and sent to the server as one command; and the local
// clearing of the history. Values come from the conversation map, then once from the stored row.
class ChatInfoController final : public QObject {
    Q_OBJECT
public:
    // Hands one command's JSON text to the link (no answer is awaited).
    using Send = std::function<void(const QString& jsonText)>;

    ChatInfoController(QVariantMap conversation, Send send, LocalDatabase& store, QObject* parent = nullptr);

    // The stored row replaces pinned, muted and remark (not the shown name); started by the page.
    QCoro::Task<> loadStoredRow();

    const QVariantMap& conversation() const { return _conversation; }
    std::optional<QString> conversationId() const { return _conversationId; }
    bool pinned() const { return _pinned; }
    bool muted() const { return _muted; }
    QString remark() const { return _remark; }
    QString peerId() const { return _peerId; }
    QString peerAvatar() const { return _peerAvatar; }
    // The name the header shows: the display name, else the peer id.
    QString headerName() const { return _displayName.isEmpty() ? _peerId : _displayName; }

    // Without a conversation id nothing moves and nothing is sent.
    void setMuted(bool muted);
    void setPinned(bool pinned);
    // Trims the text; the page shows it at once; with an id the row, the server and the
    // conversation map get it (null when empty).
    void saveRemark(const QString& text);
    // Clears the stored history (one store operation), resets the map's preview and unread,
    // runs onHistoryCleared and yields true; false without an id or when the store failed.
    QCoro::Task<bool> clearHistory();

    // With the conversation id and the cleared mark (messages at or below it were cleared).
    std::function<void(const QString& conversationId, qint64 clearedBeforeSeqId)> onHistoryCleared;

    // The commands as sent, keys in the wire order.
    static QString muteCommand(const QString& conversationId, bool muted);
    static QString pinCommand(const QString& conversationId, bool pinned);
    static QString remarkCommand(const QString& conversationId, const QString& trimmedRemark);

signals:
    void changed();
    // The conversation map was written (remark keys, cleared preview): the opener takes it back.
    void conversationChanged(const QVariantMap& conversation);

private:
    // Store writes are not awaited by the page but must land in call order.
    void queueWrite(QVariantMap values);
    QCoro::Task<> drainWrites();

    QVariantMap _conversation;
    Send _send;
    LocalDatabase& _store;
    std::optional<QString> _conversationId;
    bool _pinned = false;
    bool _muted = false;
    QString _remark;
    QString _peerId;
    QString _peerAvatar;
    QString _displayName;
    std::deque<QVariantMap> _writes;
    bool _draining = false;
};

}  // namespace vontu
