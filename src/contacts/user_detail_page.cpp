/*
 * Draws the controller's state as a profile page: a header card, an optional moments row and an
 * action bar, under floating buttons for back and more. rebuild turns state into widgets and runs
 * at each changed signal; it shows a spinner while loading, then makes the body once and
 * afterwards only feeds it new inputs. Clicks go to the controller, a dialog or the navigation,
 * and what they change in the controller comes back through the same signal.
 */
#include "contacts/user_detail_page.h"

#include "contacts/contact_dialogs.h"
#include "contacts/contact_navigation.h"
#include "contacts/friend_settings_page.h"
#include "contacts/profile_action_bar.h"
#include "contacts/profile_header_card.h"
#include "contacts/profile_page_parts.h"
#include "messaging/ws_service.h"
#include "moments/moment_service.h"
#include "platform/async.h"
#include "rtc/call_service.h"
#include "shell/activity_indicator.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_toast.h"
#include "store/local_database.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

namespace {

UserDetailPage::MomentsRowFactory& momentsRowFactory() {
    static UserDetailPage::MomentsRowFactory factory;
    return factory;
}

constexpr double kTopButton = 72;  // design units

}  // namespace

// The slot is read at each rebuild, so an open page picks up a new factory with its next change.
void UserDetailPage::setMomentsRowFactory(MomentsRowFactory factory) {
    momentsRowFactory() = std::move(factory);
}

// The controller is a child of the page and is deleted with it; loads still under way then stop at
// their own QPointer checks.
UserDetailPage::UserDetailPage(UserDetailController::Inputs inputs, QWidget* parent)
    : QWidget(parent),
      _controller(new UserDetailController(std::move(inputs),
                                           {WsService::instance(), LocalDatabase::instance(), CallService::instance(), MomentService::instance()},
                                           this)) {
    setAccessibleName(QStringLiteral("详细资料"));
    fillBackground(this, AppColors::pageBackground());
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);

    if (!_controller->inputs().embedded) {
        _back = new GlyphButton(AppIcons::pixmap(AppIcon::back, dw(40), Qt::white, devicePixelRatioF()), dw(kTopButton),
                                       GlyphButton::Shape::roundedSquare, GlyphButton::overCover(), QStringLiteral("返回"), this);
        connect(static_cast<QAbstractButton*>(_back), &QAbstractButton::clicked, this, [this] { AppNavigator::back(this); });
    }
    // Made for every page and only hidden for strangers, so rebuild and placeTopBar can use it
    // without a null check. It must exist before the first rebuild below.
    _more = new GlyphButton(contactIcon(ContactIcon::more, dw(40), Qt::white, devicePixelRatioF()), dw(kTopButton),
                                   GlyphButton::Shape::roundedSquare, GlyphButton::overCover(), QStringLiteral("更多"), this);
    connect(static_cast<QAbstractButton*>(_more), &QAbstractButton::clicked, this, &UserDetailPage::openFriendSettings);

    // This order matters: given a map, the controller emits changed before its first wait, while
    // the loadUser call below is still running. Connected later, the page would miss that signal
    // and keep its spinner until the next one.
    connect(_controller, &UserDetailController::changed, this, &UserDetailPage::rebuild);
    rebuild();
    fireAndForget(_controller->loadUser(), QStringLiteral("UserDetailPage.loadUser"));
}

void UserDetailPage::rebuild() {
    _more->setVisible(_controller->isFriend());
    if (_controller->isLoading()) {
        // A further rebuild during loading keeps the spinner it has.
        if (!_spinner) {
            _spinner = new QWidget(this);
            auto* center = new QVBoxLayout(_spinner);
            center->addWidget(new ActivityIndicator(pw(48), AppColors::primary(), _spinner), 0, Qt::AlignCenter);
            _column->addWidget(_spinner, 1);
        }
        placeTopBar();
        return;
    }
    // Loading ends once and doesn't start again, so the spinner is gone for good. It is hidden
    // right away because deleteLater acts only when control returns to the event loop.
    if (_spinner) {
        _column->removeWidget(_spinner);
        _spinner->hide();
        _spinner->deleteLater();
        _spinner = nullptr;
    }
    ProfileHeaderCard::Inputs header;
    header.avatarUrl = _controller->avatarUrl();
    header.name = _controller->displayName();
    header.idText = _controller->idText();
    header.gender = _controller->gender();
    header.bio = _controller->bio();
    header.remark = _controller->remark();
    header.coverUrl = _controller->coverUrl();
    header.avatarTappable = true;
    ProfileActionBar::Inputs bar;
    bar.isFriend = _controller->isFriend();
    bar.isOfficial = _controller->isOfficial();
    bar.isSending = _controller->isSending();
    bar.onSendMessage = [this] { openChat(); };
    bar.onCall = [this] { fireAndForget(showCallTypeSheet(), QStringLiteral("UserDetailPage.showCallTypeSheet")); };
    bar.onAddFriend = [this] { fireAndForget(showFriendRequestDialog(), QStringLiteral("UserDetailPage.showFriendRequestDialog")); };

    // Later rebuilds keep these widgets and replace their inputs, so the page isn't torn down
    // under the user when, say, only the sending state changes.
    if (!_body) {
        _body = new QWidget(this);
        auto* bodyColumn = new QVBoxLayout(_body);
        bodyColumn->setContentsMargins(0, 0, 0, 0);
        bodyColumn->setSpacing(0);
        QVBoxLayout* contentColumn = nullptr;
        _scroll = profileScrollArea(_body, &contentColumn);
        _header = new ProfileHeaderCard(header, _scroll->widget());
        contentColumn->addWidget(_header);
        contentColumn->addSpacing(ph(40));
        // A layout of its own keeps the row's place between header and bottom gap, whenever the
        // row arrives or is replaced.
        _momentsHolder = new QVBoxLayout;
        _momentsHolder->setContentsMargins(pw(32), 0, pw(32), 0);
        contentColumn->addLayout(_momentsHolder);
        contentColumn->addSpacing(ph(40));
        contentColumn->addStretch(1);
        bodyColumn->addWidget(_scroll, 1);
        _bar = new ProfileActionBar(bar, _body);
        bodyColumn->addWidget(_bar);
        _column->addWidget(_body, 1);
    } else {
        _header->setInputs(header);
        _bar->setInputs(bar);
    }
    // The signed-in user's own profile has no actions.
    _bar->setVisible(!_controller->isSelf());

    // The row is remade at each rebuild, since its data goes in only through the factory. The old
    // one leaves the layout and is hidden first, or both would show until the deferred deletion.
    if (_momentsRow) {
        _momentsHolder->removeWidget(_momentsRow);
        _momentsRow->hide();
        _momentsRow->deleteLater();
        _momentsRow = nullptr;
    }
    if (_controller->showsMomentsRow() && momentsRowFactory()) {
        _momentsRow = momentsRowFactory()(_controller->moments(), _controller->userId(), _controller->displayName(),
                                          _controller->avatarUrl());
        // A factory may return null, which leaves the place empty. Otherwise adding the row to the
        // layout also gives it its parent.
        if (_momentsRow) _momentsHolder->addWidget(_momentsRow);
    }
    // Comes last because a new child widget is stacked above its older siblings: a body just
    // created would cover the buttons until they are raised again.
    placeTopBar();
}

void UserDetailPage::placeTopBar() {
    const int inset = pw(32);
    if (_back) {
        _back->move(inset, inset);
        _back->raise();
    }
    // The right edge is worked out by hand: on a page 750 pixels wide, with an inset of 32 and a
    // button of 72, x is 750 - 32 - 72 = 646.
    _more->move(width() - inset - _more->width(), inset);
    _more->raise();
}

void UserDetailPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The buttons belong to no layout, so nothing else would move them when the width changes.
    placeTopBar();
}

QCoro::Task<> UserDetailPage::showFriendRequestDialog() {
    // The page stays open after the request.
    FriendRequestSender send = [controller = _controller](QString text) { return controller->sendFriendRequest(std::move(text)); };
    co_await askAndSendFriendRequest(this, kProfileRequestLimit, false, std::move(send));
}

QCoro::Task<> UserDetailPage::showCallTypeSheet() {
    // Named, not a temporary of the awaited call: such temporaries may be destroyed twice.
    const std::function<void(int)> start = [controller = _controller](int type) { controller->startCall(type); };
    QCoro::Task<> asking = askCallTypeThenCall(this, start);
    // start and asking live in this coroutine's frame, so both last until the sheet and the call
    // it starts are done with.
    co_await asking;
}

void UserDetailPage::openChat() {
    // The map is built at the click, so the chat gets the profile and conversation id known by
    // then.
    ContactNavigation::openChat(this, _controller->conversationMap());
}

void UserDetailPage::openFriendSettings() {
    // A snapshot of four texts: later changes of this profile don't reach the settings page
    // through it.
    FriendSettingsController::Friend who{_controller->userId(), _controller->displayName(), _controller->avatarUrl(),
                                         _controller->idText()};
    AppNavigator::openPage(this, new FriendSettingsPage(who));
}

}  // namespace vontu
