#pragma once

#include "message_views/message_menu_rules.h"
#include "shell/overlay.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace vontu {

class ClockAnimation;
class LocalDatabase;
class Overlay;
class WsService;

// What the bubble hands the menu when it opens it.
struct MessageMenuContext {
    QVariantMap message;
    bool isMe = false;
    std::optional<QString> conversationId;
    std::optional<QString> voiceUrl;
    QString messageId;
    bool canPin = false;
    QSet<QString> pinnedMessageIds;
    std::function<void(const QString& messageId)> onPin;
    std::function<void(const QString& messageId)> onUnpin;
    WsService* link = nullptr;
    LocalDatabase* store = nullptr;
    // Receives the menu's one result (nothing, {"action": ...} or "asr_failed"); the local
    // removal's result comes after the menu has gone.
    std::function<void(const QVariant& result)> onResult;
};

// The services the menu's media actions reach; empty ones report the failure the user would see
// without them.
struct MessageMenuServices {
    // Speech-to-text of a voice message's address: the text, or none on failure.
    std::function<QCoro::Task<std::optional<QString>>(QString url)> transcribe;
    // Saves a picture as a favourite sticker: the stored row, or the error text.
    std::function<QCoro::Task<std::pair<std::optional<QVariantMap>, std::optional<QString>>>(QString url)> addFavoriteSticker;
};

// The message menu: an entry of the root overlay over the whole window. The page behind is one
// grab of the window blurred once and faded in, the pressed row's picture stands where the row
// was, and the panel of actions stands beside the row or the pointer. Escape or a click beside
// the panel closes it without a result; arrows and Tab move between rows, Enter runs one.
class MessageContextMenu final : public OverlayEntry {
    Q_OBJECT
public:
    // rowGlobal: the pressed row in global logical pixels; rowPicture: its grab.
    MessageContextMenu(MessageMenuContext context, QPixmap rowPicture, QRect rowGlobal, std::optional<QPoint> pointer,
                       QWidget* windowContent);
    ~MessageContextMenu() override;

    static void setServices(MessageMenuServices services);

    // Shows the menu in the overlay above context (the root navigator's); nullptr without one.
    static MessageContextMenu* open(const QWidget* context, MessageMenuContext menuContext, QPixmap rowPicture, QRect rowGlobal,
                                    std::optional<QPoint> pointer);

    void layoutInOverlay(const QRect& bounds) override;

    QStringList labels() const;
    QWidget* panel() const { return _panel; }
    bool isTranscribing() const { return _transcribing; }
    // Closes with the result: at once (immediate) or after the 200 ms reverse animation.
    void dismiss(const QVariant& result = {}, bool immediate = false);
    void runAction(const QString& label);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildRows();
    void place();
    const QImage& backdropAtSize();
    void moveFocus(int delta);
    void deliver(const QVariant& result);
    QCoro::Task<> transcribe();
    QCoro::Task<> saveSticker(QPointer<Overlay> overlay);
    QCoro::Task<> copyPicture(QPointer<Overlay> overlay);
    QCoro::Task<> confirmDelete(QPointer<QWidget> host);
    QCoro::Task<> forward(QPointer<QWidget> host);

    MessageMenuContext _context;
    QPixmap _rowPicture;
    QRect _rowGlobal;
    std::optional<QPoint> _pointer;
    QImage _backdrop;  // the window, blurred once, at an eighth of its size
    QImage _backdropScaled;  // _backdrop scaled up to the menu's size in device pixels
    QPointer<QWidget> _windowContent;
    QWidget* _panel = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _rowsHost = nullptr;
    QVBoxLayout* _rowsLayout = nullptr;
    ClockAnimation* _animation = nullptr;
    MenuPlacement _placement;
    QRect _bounds;
    bool _transcribing = false;
    bool _closing = false;
    bool _delivered = false;
};

// The widget's picture blurred (Gaussian-looking, sigma in the widget's pixels), at an eighth of
// its size; drawn scaled up to the widget's size.
QImage blurredPicture(QWidget* widget, double sigma);

}  // namespace vontu
