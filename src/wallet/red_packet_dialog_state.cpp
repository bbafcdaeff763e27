/*
 * Holds what a red packet dialog shows and keeps it current from wallet events. open() subscribes
 * and asks for the packet's info; onWalletEvent() stores the answers and signals changed() or
 * claimFailed(). A successful claim triggers another info request, so the stored info catches up
 * with it. close() ends the listening, and the destructor runs it too.
 */
#include "wallet/red_packet_dialog_state.h"

#include "messaging/ws_readings.h"
#include "messaging/ws_service.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vontu {

namespace {

void sendWalletRequest(WsService& ws, const char* type, const QString& redPacketId) {
    const QJsonObject frame{{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("redPacketId"), redPacketId}};
    ws.send(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

}  // namespace

RedPacketDialogState::RedPacketDialogState(QString redPacketId, bool isMine, WsService& ws, QObject* parent)
    : QObject(parent), _redPacketId(std::move(redPacketId)), _isMine(isMine), _ws(ws) {}

RedPacketDialogState::~RedPacketDialogState() {
    close();
}

void RedPacketDialogState::open() {
    // A second open() while shown does nothing, so events are not handled twice.
    if (_shown || _subscription) return;
    _shown = true;
    // Subscribed before the request goes out, so that its reply finds a listener.
    _subscription = _ws.listen(&WsStreams::walletEventStream, this, [this](const QVariantMap& event) { onWalletEvent(event); });
    requestInfo();
}

void RedPacketDialogState::close() {
    _shown = false;
    if (_subscription) QObject::disconnect(_subscription);
    // Emptied so that a later open() passes its guard and subscribes anew; info and claimed amount
    // stay as they were.
    _subscription = {};
}

void RedPacketDialogState::requestInfo() {
    sendWalletRequest(_ws, "wallet_get_red_packet_info", _redPacketId);
}

void RedPacketDialogState::onWalletEvent(const QVariantMap& event) {
    if (!_shown) return;
    const QString type = event.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("wallet_red_packet_info")) {
        // Anything but a map under "data" counts as no information.
        const QVariant data = event.value(QStringLiteral("data"));
        // A reply without a map also clears info stored earlier, and changed() still fires.
        _info = wsread::isMap(data) ? std::optional<QVariantMap>(data.toMap()) : std::nullopt;
        emit changed();
        return;
    }
    if (type != QLatin1String("wallet_red_packet_claimed")) return;
    const QVariant success = event.value(QStringLiteral("success"));
    // Only a real boolean true counts as success; a 1 or the text "true" takes the failure path
    // below.
    if (success.typeId() == QMetaType::Bool && success.toBool()) {
        _claimedAmount = event.value(QStringLiteral("data")).toMap().value(QStringLiteral("amount")).toString();
        // Listeners see the amount first, beside the old info; the requested reply brings a second
        // changed().
        emit changed();
        requestInfo();
        return;
    }
    const QString message = event.value(QStringLiteral("message")).toString();
    emit claimFailed(message.isEmpty() ? QStringLiteral("领取失败") : message);
}

}  // namespace vontu
