/*
 * Shows a received contact card and the one action that fits the person on it. Avatar, name and
 * title are set once from the card, while the ID and the action are refreshed whenever the
 * controller emits changed(). The constructor builds the layout, draws the loading state and then
 * starts the controller's load(). Clicks lead back to the controller for the data: the ID to copy,
 * the request to send or the conversation to open.
 */
#include "contacts/contact_card_page.h"

#include "contacts/contact_button.h"
#include "contacts/contact_dialogs.h"
#include "contacts/contact_navigation.h"
#include "contacts/contact_picture.h"
#include "contacts/contact_style.h"
#include "contacts/profile_page_parts.h"
#include "media/oss_image_url.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "shell/activity_indicator.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_toast.h"
#include "shell/page_title_bar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

namespace {

// The avatar in a white ring with a soft shadow.
class RingedPicture final : public QWidget {
public:
    // Takes over a picture made without a parent and sizes itself around it, so the picture must
    // already have its final size.
    RingedPicture(ContactPicture* picture, double border, QWidget* parent) : QWidget(parent) {
        picture->setParent(this);
        // The 8 extra pixels are the 4-pixel margin that paintEvent leaves on each side for the
        // shadow. A picture of 80 with a border of 3 gives 80 + 6 + 8 = 94; the white shape is
        // then 86 wide and shows 3 pixels around the picture.
        const int side = picture->width() + 2 * static_cast<int>(std::lround(border)) + 8;
        setFixedSize(side, side);
        picture->move((side - picture->width()) / 2, (side - picture->height()) / 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintShadowedShape(painter, QRectF(rect()).adjusted(4, 4, -4, -4), -1, Qt::white, 4, 6, 2);
    }
};

// The shared look of the message and add buttons; only the glyph differs. The text colour also
// colours the glyph and the busy arc.
ContactButton::Look darkLook(std::optional<ContactIcon> glyph) {
    ContactButton::Look look;
    look.fill = ContactColors::darkButton();
    look.textColor = Qt::white;
    look.style = ContactText::sized(32, 600);
    look.glyph = glyph;
    look.glyphSize = dw(40);
    look.gap = dw(16);
    look.height = dh(96);
    look.radius = AppRadius::md();
    return look;
}

}  // namespace

// The controller is a child of the page and goes away with it, which is the case its coroutines
// guard against.
ContactCardPage::ContactCardPage(QVariantMap card, std::optional<QString> messageId, QWidget* parent)
    : QWidget(parent), _controller(new ContactCardController(std::move(card), std::move(messageId), WsService::instance(), this)) {
    const QString title = _controller->isGroup() ? QStringLiteral("群聊名片") : QStringLiteral("个人名片");
    setAccessibleName(title);
    fillBackground(this, AppColors::pageBackground());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header hands its title label back through the last argument, which is what titleLabel()
    // returns.
    column->addWidget(pageHeader(this, title, ContactText::semibold34(), true, &_title));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(pw(32), 0, pw(32), 0);
    list->setSpacing(0);
    list->addSpacing(ph(64));
    // Created without a parent because RingedPicture adopts it a few lines below. The card never
    // changes after construction, so the group or person glyph can be fixed here.
    _avatar = new ContactPicture(dw(160), -1, _controller->isGroup() ? ContactPicture::Glyph::group : ContactPicture::Glyph::person);
    _avatar->setGlyphScale(0.55);
    _avatar->setAccessibleName(QStringLiteral("头像"));
    _avatar->setAddress(ossResizedImageUrl(_controller->avatarUrl()));
    list->addWidget(new RingedPicture(_avatar, dw(6), content), 0, Qt::AlignHCenter);
    list->addSpacing(ph(32));
    _name = plainLabel(_controller->name(), ContactText::sized(44, 600), AppColors::textPrimary(), content);
    _name->setAlignment(Qt::AlignHCenter);
    _name->setWordWrap(true);
    list->addWidget(_name);
    list->addSpacing(ph(48));

    // The white card with curved corners and a shadow that holds the ID row.
    auto* idCard = new ShadowedBox(AppRadius::lg(), 4, content);
    auto* idRow = new QHBoxLayout(idCard);
    idRow->setContentsMargins(pw(40), ph(24), pw(24), ph(30));
    idRow->addWidget(plainLabel(QStringLiteral("ID"), ContactText::regular30(), AppColors::textSecondary(), idCard));
    idRow->addStretch(1);
    // Starts with what the card alone provides, which is the user id, since the username is read
    // only in load(). showAction() replaces the text later.
    _id = plainLabel(_controller->idText(), ContactText::regular30(), AppColors::textPrimary(), idCard);
    _id->setAccessibleName(QStringLiteral("ID 值"));
    _id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    idRow->addWidget(_id);
    idRow->addSpacing(pw(16));
    auto* copy = new GlyphButton(contactIcon(ContactIcon::copy, dw(32), AppColors::primary(), devicePixelRatioF()), dw(60),
                                 GlyphButton::Shape::roundedSquare, AppColors::withOpacity(AppColors::primary(), 0.1),
                                 QStringLiteral("复制 ID"), idCard);
    connect(copy, &QAbstractButton::clicked, this, &ContactCardPage::copyId);
    idRow->addWidget(copy);
    list->addWidget(idCard);
    list->addSpacing(ph(64));
    // An empty slot in the column: showAction() swaps the single widget inside it, and the rest of
    // the page stays where it is.
    _actionHolder = new QVBoxLayout;
    list->addLayout(_actionHolder);
    list->addSpacing(ph(40));
    // Takes up spare height, so a short page keeps its content at the top.
    list->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // The connection and the first showAction() must come before load(), because load() can emit
    // changed() before it returns. The other way round, that signal would be lost, or the loading
    // state would be drawn late.
    connect(_controller, &ContactCardController::changed, this, &ContactCardPage::showAction);
    showAction();
    fireAndForget(_controller->load(), QStringLiteral("ContactCardPage.load"));
}

// Runs on every changed() and brings the ID and the action in line with the controller. The order
// of the cases matters: loading hides everything else, the user's own card comes before the
// official check, and adding a friend is offered only when nothing else applies.
void ContactCardPage::showAction() {
    _id->setText(_controller->idText());
    // While the person remains a stranger the existing button is kept and only its busy state
    // changes. Sending emits changed() twice, and rebuilding each time would replace the button
    // and drop its focus and running arc.
    if (_addButton && !_controller->isLoading() && !_controller->isSelf() && !_controller->isFriend() && !_controller->isOfficial()) {
        _addButton->setBusy(_controller->isSending());
        return;
    }
    if (_action) {
        _actionHolder->removeWidget(_action);
        // deleteLater() acts only once control is back in the event loop, so the old widget is
        // hidden now to keep it from showing beside its successor.
        _action->hide();
        _action->deleteLater();
    }
    // _addButton points to the same widget as _action, so it must be cleared here or the shortcut
    // above would use a deleted button on a later call.
    _addButton = nullptr;
    if (_controller->isLoading()) {
        _action = new ActivityIndicator(pw(40), AppColors::textSecondary());
    } else if (_controller->isSelf()) {
        auto* note = plainLabel(QStringLiteral("这是你自己的名片"), ContactText::regular30(), AppColors::textSecondary());
        note->setAccessibleName(note->text());
        note->setAlignment(Qt::AlignCenter);
        note->setMinimumHeight(ph(96));
        note->setStyleSheet(QStringLiteral("background: #E9EBF0; border-radius: %1px;").arg(static_cast<int>(AppRadius::md())));
        _action = note;
    } else if (_controller->isFriend() || _controller->isOfficial()) {
        // An official account gets this button without being a friend; conversationMap() then
        // gives the chat the channel type.
        auto* button = new ContactButton(QStringLiteral("发送消息"), darkLook(std::nullopt));
        connect(button, &QAbstractButton::clicked, this, &ContactCardPage::openChat);
        _action = button;
    } else {
        _addButton = new ContactButton(QStringLiteral("添加好友"), darkLook(ContactIcon::personAdd));
        _addButton->setBusy(_controller->isSending());
        connect(_addButton, &QAbstractButton::clicked, this, [this] {
            // A request already on its way keeps a second dialog from opening.
            if (!_controller->isSending()) fireAndForget(showFriendRequestDialog(), QStringLiteral("ContactCardPage.showFriendRequestDialog"));
        });
        _action = _addButton;
    }
    // The new widgets were made without a parent and get one when they join this layout. The
    // loading indicator is centred at its own size, while the empty alignment lets the others fill
    // the width.
    _actionHolder->addWidget(_action, 0, _controller->isLoading() ? Qt::AlignHCenter : Qt::Alignment());
}

void ContactCardPage::copyId() {
    const QString id = _controller->idText();
    // A card with neither a username nor a user id leaves the clipboard alone and shows no toast.
    if (id.isEmpty()) return;
    QGuiApplication::clipboard()->setText(id);
    AppToast::show(this, QStringLiteral("已复制 ID"), AppToastType::success);
}

QCoro::Task<> ContactCardPage::showFriendRequestDialog() {
    // Up to 50 characters here, and Return means 取消; the page stays open after the request.
    FriendRequestSender send = [controller = _controller](QString text) { return controller->sendFriendRequest(std::move(text)); };
    // The helper receives the request as a function, so it need not know about the card's message
    // id, which the controller adds itself.
    co_await askAndSendFriendRequest(this, kCardRequestLimit, true, std::move(send));
}

// The button that leads here is created only after loading has ended, so a conversation id found
// by load() is already in the map.
void ContactCardPage::openChat() {
    ContactNavigation::openChat(this, _controller->conversationMap());
}

}  // namespace vontu
