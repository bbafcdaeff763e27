/*
 * Shows a profile in two stages: the header is built from the record in the constructor, while the
 * area below it waits for the controller. Each changed() signal runs showBottom(), which swaps the
 * loading arc for a button band or an action bar, or refreshes the bar already there. The bar's
 * callbacks lead back into the page, which opens the dialogs and the chat, while friend requests
 * and calls go through the controller.
 */
#include "contacts/user_profile_page.h"

#include "contacts/contact_button.h"
#include "contacts/contact_dialogs.h"
#include "contacts/contact_navigation.h"
#include "contacts/profile_action_bar.h"
#include "contacts/profile_header_card.h"
#include "contacts/profile_page_parts.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "rtc/call_service.h"
#include "shell/activity_indicator.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_toast.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

namespace {

// Fills its whole area itself, so a band is white whatever its parent has behind it.
class WhiteBand final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
    }
};

}  // namespace

QWidget* profileLoadingBand(QWidget* parent) {
    auto* band = new WhiteBand(parent);
    auto* column = new QVBoxLayout(band);
    column->setContentsMargins(0, ph(32), 0, ph(24));
    column->addWidget(new ActivityIndicator(pw(40), AppColors::textSecondary(), band), 0, Qt::AlignHCenter);
    return band;
}

// Takes the button over: it becomes a child of the band and is deleted with it, so the caller must
// not use it once the band is gone.
QWidget* profileButtonBand(ContactButton* button, QWidget* parent) {
    auto* band = new WhiteBand(parent);
    auto* column = new QVBoxLayout(band);
    column->setContentsMargins(pw(40), ph(32), pw(40), ph(32));
    button->setParent(band);
    column->addWidget(button);
    return band;
}

UserProfilePage::UserProfilePage(const QVariantMap& user, QWidget* parent)
    : QWidget(parent), _controller(new UserProfileController(user, WsService::instance(), CallService::instance(), this)) {
    setAccessibleName(QStringLiteral("用户资料"));
    fillBackground(this, AppColors::pageBackground());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QVBoxLayout* contentColumn = nullptr;
    _scroll = profileScrollArea(this, &contentColumn);
    QWidget* content = _scroll->widget();
    ProfileHeaderCard::Inputs inputs;
    inputs.avatarUrl = _controller->avatarUrl();
    inputs.name = _controller->displayName();
    inputs.idText = _controller->username();
    inputs.gender = _controller->gender();
    inputs.bio = _controller->bio();
    _header = new ProfileHeaderCard(inputs, content);
    contentColumn->addWidget(_header);
    contentColumn->addSpacing(ph(40));
    contentColumn->addStretch(1);
    column->addWidget(_scroll, 1);
    _bottomHolder = new QVBoxLayout;
    _bottomHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_bottomHolder);

    _back = new GlyphButton(AppIcons::pixmap(AppIcon::back, dw(40), Qt::white, devicePixelRatioF()), dw(72),
                                   GlyphButton::Shape::circle, GlyphButton::overCover(), QStringLiteral("返回"), this);
    connect(static_cast<QAbstractButton*>(_back), &QAbstractButton::clicked, this, [this] { AppNavigator::back(this); });

    // Connected before load() starts, because a QCoro task runs at once up to its first
    // suspension, and for the signed-in user load() emits changed() without suspending at all. The
    // showBottom() call in between puts up the loading band, since isLoading() starts out true.
    connect(_controller, &UserProfileController::changed, this, &UserProfilePage::showBottom);
    showBottom();
    fireAndForget(_controller->load(), QStringLiteral("UserProfilePage.load"));
}

// Brings the bottom area in line with the controller. Loading is tested first, then self, and what
// remains gets the action bar, so an unfinished check never shows actions.
void UserProfilePage::showBottom() {
    const auto inputs = [this] {
        ProfileActionBar::Inputs bar;
        bar.isFriend = _controller->isFriend();
        bar.isOfficial = _controller->isOfficial();
        bar.isSending = _controller->isSending();
        bar.onSendMessage = [this] { openChat(); };
        bar.onCall = [this] { fireAndForget(showCallTypeSheet(), QStringLiteral("UserProfilePage.showCallTypeSheet")); };
        bar.onAddFriend = [this] { fireAndForget(showFriendRequestDialog(), QStringLiteral("UserProfilePage.showFriendRequestDialog")); };
        return bar;
    };
    // An existing bar gets new inputs instead of being replaced, so the switching of isSending
    // during a friend request keeps the same widget in place.
    if (_bar && !_controller->isLoading() && !_controller->isSelf()) {
        _bar->setInputs(inputs());
        return;
    }
    if (_bottom) {
        _bottomHolder->removeWidget(_bottom);
        // deleteLater() waits for the event loop, so the old band is hidden first; otherwise it
        // could still show beside the new one.
        _bottom->hide();
        _bottom->deleteLater();
    }
    // The old bottom may have been the bar itself. Without this reset actionBar() would hand out a
    // widget that is about to be deleted.
    _bar = nullptr;
    if (_controller->isLoading()) {
        _bottom = profileLoadingBand(this);
    } else if (_controller->isSelf()) {
        ContactButton::Look look;
        look.fill = QColor(0xE5, 0xE7, 0xEB);
        look.textColor = AppColors::textPrimary();
        look.style = ContactText::sized(32, 600);
        look.height = dh(96);
        look.radius = AppRadius::md();
        auto* button = new ContactButton(QStringLiteral("这是你自己"), look);
        connect(button, &QAbstractButton::clicked, this, [this] { AppNavigator::back(this); });
        _bottom = profileButtonBand(button, this);
    } else {
        _bar = new ProfileActionBar(inputs(), this);
        _bottom = _bar;
    }
    _bottomHolder->addWidget(_bottom);
}

QCoro::Task<> UserProfilePage::showFriendRequestDialog() {
    QPointer<UserProfilePage> self(this);
    FriendRequestSender send = [controller = _controller](QString text) { return controller->sendFriendRequest(std::move(text)); };
    const bool sent = co_await askAndSendFriendRequest(this, kProfileRequestLimit, false, std::move(send));
    // Goes back only when the dialog reports the request as sent. The page may have been closed
    // while the dialog was awaited, hence the pointer test before it is used.
    if (self && sent) AppNavigator::back(this);
}

QCoro::Task<> UserProfilePage::showCallTypeSheet() {
    // Named, not a temporary of the awaited call: such temporaries may be destroyed twice.
    const std::function<void(int)> start = [controller = _controller](int type) { controller->startCall(type); };
    QCoro::Task<> asking = askCallTypeThenCall(this, start);
    co_await asking;
}

void UserProfilePage::openChat() {
    ContactNavigation::openChat(this, _controller->conversationMap());
}

void UserProfilePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The back button lies in no layout, so it is placed by hand and raised above the scroll area
    // on each resize.
    _back->move(pw(32), ph(32));
    _back->raise();
}

}  // namespace vontu
