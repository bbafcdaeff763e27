#pragma once

#include <QVariantMap>
#include <QWidget>

#include <optional>

namespace vontu {

class WsService;

// The page of one conversation. For now it carries what its openers rely on: the conversation map
// ("id", "name", "avatar" and every key of the list's map), the sequence number to open at, the
// wide flag and whether a notification opened it; it shows the title over an empty message area.
// While shown it is the link's open conversation; leaving it clears that mark, but only while the
// mark still names this conversation (another page may have taken it meanwhile).
class ChatPage final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QVariantMap conversation;
        std::optional<qint64> targetSeqId;
        bool wide = false;
        bool fromNotification = false;
        WsService* link = nullptr;  // nullptr: the process-wide service
    };
    explicit ChatPage(Options options, QWidget* parent = nullptr);
    ~ChatPage() override;

    const QVariantMap& conversation() const { return _options.conversation; }
    std::optional<qint64> targetSeqId() const { return _options.targetSeqId; }
    bool wide() const { return _options.wide; }
    bool fromNotification() const { return _options.fromNotification; }
    QString conversationId() const;
    // The key of the page in the detail pane: "chat_" and the conversation id.
    QString detailKey() const { return QStringLiteral("chat_") + conversationId(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void release();

    Options _options;
    WsService* _link;
};

}  // namespace vontu
