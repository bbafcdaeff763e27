#pragma once

// The pure rules of the message menu: which rows a message offers, where the panel stands, and
// the small readers the actions share. No widgets: the menu and its tests build on these.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

// What decides the menu's rows.
struct MessageMenuInputs {
    QVariantMap message;
    bool isMe = false;
    bool isOperator = false;
    bool canPin = false;
    QSet<QString> pinnedMessageIds;
    // A transcript of this voice message is already held.
    bool hasTranscript = false;
    // A speech-to-text request of this menu runs.
    bool transcribing = false;
};

enum class MenuRowTone { normal, warning, danger };

struct MessageMenuRow {
    QString label;
    bool enabled = true;
    MenuRowTone tone = MenuRowTone::normal;
};

// The rows in their order; the divider stands before the last row ("删除").
QList<MessageMenuRow> messageMenuRows(const MessageMenuInputs& inputs);

// The message's "text", else its "content", else "" (the copy and sticker actions, the merged
// forward's records).
QString messageTextFirst(const QVariantMap& message);
// The message's id, else its client id, else "".
QString menuMessageId(const QVariantMap& message);
// An operator account: the current user's info has "isOperator" true.
bool isOperatorAccount(const std::optional<QVariantMap>& userInfo);
// A row that never reached the server: no seqId, the pending one, or failed.
bool isUnsentMessage(const QVariantMap& message);

// Where the panel stands. Sizes in logical pixels; the design-unit conversions come in as
// functions so the rule can be tested without a screen.
struct MenuPlacementInput {
    QSizeF window;
    double topInset = 0;
    double bottomInset = 0;
    QRectF row;  // the pressed row, global logical pixels
    std::optional<QPointF> pointer;
    bool isMe = false;
    std::function<double(double)> w = [](double n) { return n; };
    std::function<double(double)> h = [](double n) { return n; };
};

struct MenuPlacement {
    double maxHeight = 0;
    double top = 0;
    // Exactly one of these is set.
    std::optional<double> left;
    std::optional<double> right;
    bool upward = false;
    double width = 0;
    // The panel's left edge before the final clamp (the left rule only).
    std::optional<double> unclampedLeft;
};

MenuPlacement placeMessageMenu(const MenuPlacementInput& in);

// The file suffix under which a favourite sticker is cached: ".gif", ".webp", ".png" or ".jpg".
QString stickerFileExtension(const QString& url);

}  // namespace vontu
