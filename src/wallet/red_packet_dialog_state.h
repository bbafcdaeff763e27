#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

class WsService;

// The state of the red-packet dialog without widgets. open() subscribes to the link's wallet
// events and then asks for the packet's information; close() cancels that subscription, after
// which no event reaches onWalletEvent and nothing changes. The dialog's view calls close() from
// its view scope when it leaves; a state that was never opened closes quietly.
class RedPacketDialogState final : public QObject {
    Q_OBJECT
public:
    RedPacketDialogState(QString redPacketId, bool isMine, WsService& ws, QObject* parent = nullptr);
    ~RedPacketDialogState() override;

    const QString& redPacketId() const { return _redPacketId; }
    bool isMine() const { return _isMine; }
    bool isShown() const { return _shown; }
    // The packet's information, none until the first reply (and after a reply without "data").
    const std::optional<QVariantMap>& info() const { return _info; }
    // The points of the last successful claim reported on the link.
    const std::optional<QString>& claimedAmount() const { return _claimedAmount; }

    void open();
    void close();
    void requestInfo();
    void onWalletEvent(const QVariantMap& event);

signals:
    void changed();
    // A claim reported as not successful: the text the view shows as an error toast.
    void claimFailed(const QString& text);

private:
    QString _redPacketId;
    bool _isMine;
    WsService& _ws;
    QMetaObject::Connection _subscription;
    bool _shown = false;
    std::optional<QVariantMap> _info;
    std::optional<QString> _claimedAmount;
};

}  // namespace vontu
