/*
 * Turns stored conversations into rows for a picker and sends one contact card into the
 * conversation that is tapped. The load fetches the user id and then the conversations, and
 * sending is refused until that id is known. Outcomes leave through signals, so the code here
 * touches no widgets.
 */
#include "contacts/card_share_controller.h"

#include "messaging/ws_service.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "platform/preferences.h"
#include "store/local_database.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace vontu {

namespace {

// Keys are tried in order and an empty text counts as missing: with "group_name" empty and
// "groupName" set to "A" the result is "A".
QString firstText(const QVariantMap& map, const char* a, const char* b, const QString& fallback) {
    for (const char* key : {a, b}) {
        const QString text = stringOrEmpty(map.value(QLatin1String(key)));
        if (!text.isEmpty()) return text;
    }
    return fallback;
}

}  // namespace

QString ContactCard::content() const {
    // The ordered variant keeps keys as inserted; the plain json type would sort them by name.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = name.toStdString();
    json["avatarUrl"] = avatarUrl.toStdString();
    json["userId"] = userId.toStdString();
    json["username"] = username.toStdString();
    json["isGroup"] = isGroup;
    return QString::fromStdString(json.dump());
}

CardTargetRow CardTargetRow::of(const QVariantMap& conversation) {
    CardTargetRow row;
    row.id = stringOrEmpty(conversation.value(QStringLiteral("id")));
    row.isGroup = asInt(conversation.value(QStringLiteral("type"))) == 1;
    if (row.isGroup) {
        row.name = firstText(conversation, "group_name", "groupName", QStringLiteral("群聊"));
        row.avatarUrl = firstText(conversation, "group_avatar", "groupAvatar", QString());
    } else {
        row.name = firstText(conversation, "peer_user_name", "peerUserName", QStringLiteral("用户"));
        row.avatarUrl = firstText(conversation, "peer_user_avatar", "peerUserAvatar", QString());
    }
    return row;
}

CardShareController::CardShareController(ContactCard card, QObject* parent) : QObject(parent), _card(std::move(card)) {}

QCoro::Task<> CardShareController::load() {
    // The controller can be destroyed while the store read is suspended, so members are touched
    // again only after this guard is checked.
    QPointer<CardShareController> self(this);
    _myUserId = Preferences::instance().getString(QStringLiteral("userId"));
    try {
        const QList<QVariantMap> rows = co_await LocalDatabase::instance().getConversations();
        if (!self) co_return;
        _conversations = rows;
        _isLoading = false;
        emit changed();
    } catch (...) {
        // The indicator stays; there is nothing the user could do about a broken store here.
    }
}

bool CardShareController::sendCard(const QVariantMap& conversation) {
    const QVariant id = conversation.value(QStringLiteral("id"));
    // The id has to be held as a string; a numeric one is refused, not converted. The user id is
    // only tested for presence and is not passed on.
    if (id.typeId() != QMetaType::QString || !_myUserId) return false;
    ChatSendOptions options;
    options.contentType = kCardContentType;
    WsService::instance().sendChatMessage(id.toString(), _card.content(), options);
    emit toast(QStringLiteral("已分享「") + _card.name + QStringLiteral("」的名片"), AppToastType::success);
    // Comes after the toast because the picker navigates back on this signal, and the toast is
    // shown through the picker.
    emit done();
    return true;
}

}  // namespace vontu
