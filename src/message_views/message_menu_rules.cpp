/*
 * Decides which rows the message menu offers and where its panel stands, from plain values alone.
 * messageMenuRows reads the message map, partly through the small readers above it, and appends
 * rows in display order, filtered by recall, type, ownership and pin state. placeMessageMenu picks
 * one of three rules (pointer, very tall row, ordinary row) and then clamps the left edge if the
 * rule set one. No result is kept between calls, so their order does not matter.
 */
#include "message_views/message_menu_rules.h"

#include "chat/chat_rules.h"
#include "media/message_content.h"

#include <QUrl>

#include <algorithm>

namespace vontu {
namespace {

constexpr qint64 kPendingSeq = 9007199254740991LL;
constexpr int kCallRecordType = 5;
constexpr int kSystemNoticeType = 6;
constexpr int kRedPacketType = 11;

}  // namespace

QString messageTextFirst(const QVariantMap& message) {
    for (const char* key : {"text", "content"}) {
        const QVariant v = message.value(QLatin1String(key));
        // A present but empty "text" still wins here and "content" is not tried; menuMessageId
        // differs, since there an empty id falls through to the next key.
        if (v.isValid() && !v.isNull()) return valueText(v);
    }
    return {};
}

QString menuMessageId(const QVariantMap& message) {
    for (const char* key : {"id", "clientMessageId"}) {
        const QString text = valueText(message.value(QLatin1String(key)));
        if (!text.isEmpty()) return text;
    }
    return {};
}

bool isOperatorAccount(const std::optional<QVariantMap>& userInfo) {
    if (!userInfo) return false;
    const QVariant v = userInfo->value(QStringLiteral("isOperator"));
    // Only a real bool counts: a 1 or the string "true" leaves the account an ordinary one.
    return v.typeId() == QMetaType::Bool && v.toBool();
}

bool isUnsentMessage(const QVariantMap& message) {
    const QVariant seq = message.value(QStringLiteral("seqId"));
    // The pending value doubles as the fallback, so a seqId that cannot be read as an integer also
    // counts as unsent.
    if (!seq.isValid() || seq.isNull() || asInteger(seq, kPendingSeq) == kPendingSeq) return true;
    return isTrue(message.value(QStringLiteral("sendFailed")));
}

QList<MessageMenuRow> messageMenuRows(const MessageMenuInputs& in) {
    const QVariantMap& m = in.message;
    const bool recalled = isTrue(m.value(QStringLiteral("isRecalled")));
    const QVariant typeValue = m.value(QStringLiteral("contentType"));
    const int type = int(asInteger(typeValue, 0));
    const bool voice = typeValue.isValid() && !typeValue.isNull() && type == int(ContentType::voice);
    const QString id = menuMessageId(m);
    QList<MessageMenuRow> rows;
    if (!recalled && (in.isMe || in.isOperator) && type != kCallRecordType && type != kRedPacketType)
        rows << MessageMenuRow{QStringLiteral("撤回")};
    if (!recalled && voice && !in.hasTranscript && !encryptedPayloadOfMessage(m)) {
        if (in.transcribing) rows << MessageMenuRow{QStringLiteral("识别中..."), false};
        else rows << MessageMenuRow{QStringLiteral("转文字")};
    }
    if (!recalled && type == int(ContentType::text)) rows << MessageMenuRow{QStringLiteral("复制")};
    if (!recalled && type == int(ContentType::image)) rows << MessageMenuRow{QStringLiteral("复制图片")};
    if (!recalled && (type == int(ContentType::image) || type == int(ContentType::sticker)))
        rows << MessageMenuRow{QStringLiteral("收藏表情")};
    if (!recalled) rows << MessageMenuRow{QStringLiteral("引用")};
    const QVariant reply = m.value(QStringLiteral("replyTo"));
    const bool hasReply = reply.isValid() && !reply.isNull();
    static const QSet<int> kForwardable{0, 1, 3, 16, 19};
    if (!recalled && kForwardable.contains(type) && !hasReply) rows << MessageMenuRow{QStringLiteral("转发")};
    // Not tied to the recall state: a recalled message from someone else keeps exactly this row,
    // "举报" and "删除".
    rows << MessageMenuRow{QStringLiteral("多选")};
    if (!recalled && in.canPin && type != kCallRecordType && type != kSystemNoticeType) {
        // A message without an id can never match the pinned set, so it is offered "置顶".
        const bool pinned = !id.isEmpty() && in.pinnedMessageIds.contains(id);
        rows << MessageMenuRow{pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶")};
    }
    if (!in.isMe) rows << MessageMenuRow{QStringLiteral("举报"), true, MenuRowTone::warning};
    rows << MessageMenuRow{QStringLiteral("删除"), true, MenuRowTone::danger};
    return rows;
}

MenuPlacement placeMessageMenu(const MenuPlacementInput& in) {
    const double W = in.window.width();
    const double H = in.window.height();
    const double T = in.topInset;
    const double B = in.bottomInset;
    const double R = H - T - B;
    MenuPlacement out;
    out.width = in.w(200);
    if (in.pointer) {
        const double x = in.pointer->x();
        const double y = in.pointer->y();
        const double below = H - B - y - 4;
        const double above = y - T - 4;
        // Opens upward only when the space below is short and there is more above. With H 800, no
        // insets and y 700, below is 96 and above 696, so the panel goes up with maxHeight 400 and
        // top 296.
        out.upward = below < 200 && below < above;
        out.maxHeight = std::clamp(out.upward ? above : below, 100.0, 400.0);
        out.top = out.upward ? std::clamp(y - out.maxHeight - 4, T + 8, std::max(T + 8, H)) : y + 4;
        double left = x;
        if (x + 200 > W - 8) left = W - 208;
        if (left < 8) left = 8;
        out.unclampedLeft = left;
        out.left = left;
    } else if (in.row.height() > R - in.h(200)) {
        // A row this tall leaves no useful room beside it, so the panel is centred between the
        // insets: with R 800 and unscaled units, maxHeight is 400 and top is T + 200.
        out.maxHeight = std::clamp(0.6 * R, in.h(100), in.h(400));
        out.top = T + (R - out.maxHeight) / 2;
        const double edge = (W - in.w(200)) / 2;
        if (in.isMe) out.right = edge;
        else {
            out.unclampedLeft = edge;
            out.left = edge;
        }
    } else {
        const double Y = in.row.top();
        const double Hr = in.row.height();
        const double X = in.row.left();
        const double Wr = in.row.width();
        const double below = H - B - (in.h(8) + Hr + Y);
        const double above = Y - T - in.h(8);
        out.upward = below < in.h(150) && below < above;
        out.maxHeight = std::clamp(out.upward ? above : below, in.h(100), in.h(400));
        // The inner max keeps the upper bound from falling below T, because std::clamp is
        // undefined when its bounds are reversed.
        out.top = out.upward ? std::clamp(Y - out.maxHeight - in.h(8), T, std::max(T, H)) : Y + Hr + in.h(8);
        if (in.isMe) out.right = W - (X + Wr) + in.w(44);
        else {
            out.unclampedLeft = X + in.w(44);
            out.left = X + in.w(44);
        }
    }
    // Applies to the left edge only; a right edge stays as computed. In a 400 wide window with
    // unscaled units, a row at X 190 asks for 234 and gets 200, while a pointer result of 8
    // becomes 16. unclampedLeft keeps the earlier value.
    if (out.left) out.left = std::clamp(*out.left, in.w(16), std::max(in.w(16), W - in.w(200)));
    return out;
}

QString stickerFileExtension(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || url.isEmpty()) return QStringLiteral(".png");
    // The path leaves out the query, so "a.GIF?x=1" still gives ".gif" after lowercasing.
    const QString path = parsed.path().toLower();
    if (path.endsWith(QLatin1String(".gif"))) return QStringLiteral(".gif");
    if (path.endsWith(QLatin1String(".webp"))) return QStringLiteral(".webp");
    if (path.endsWith(QLatin1String(".png"))) return QStringLiteral(".png");
    if (path.endsWith(QLatin1String(".jpg")) || path.endsWith(QLatin1String(".jpeg"))) return QStringLiteral(".jpg");
    return QStringLiteral(".png");
}

}  // namespace vontu
