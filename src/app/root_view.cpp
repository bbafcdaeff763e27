#include "app/root_view.h"

#include "accounts/login_page.h"
#include "accounts/register_page.h"
#include "app/deep_link_channel.h"
#include "app/feature_pages_wiring.h"
#include "chat/views/chat_media_sending.h"
#include "chat/views/chat_page.h"
#include "chat_list/chat_list_page.h"
#include "contacts/add_friend_page.h"
#include "contacts/contact_navigation.h"
#include "contacts/contacts_page.h"
#include "contacts/my_qr_code_page.h"
#include "contacts/new_friends_page.h"
#include "contacts/qr_link_handler.h"
#include "contacts/qr_texts.h"
#include "groups/group_pages.h"
#include "diagnostics/app_log.h"
#include "diagnostics/run_log_page.h"
#include "diagnostics/startup_diagnostics.h"
#include "shell/home/home_page.h"
#include "messaging/ws_service.h"
#include "net/api_helpers.h"
#include "net/node_selection_page.h"
#include "platform/app_lifecycle.h"
#include "platform/async.h"
#include "settings/debug_floating_button.h"
#include "settings/font_size_service.h"
#include "shell/app_theme.h"
#include "shell/app_toast.h"
#include "shell/navigator.h"
#include "shell/notifications/desktop_notification_service.h"
#include "shell/push_binding_service.h"
#include "shell/push_service.h"
#include "shell/route.h"
#include "shell/scale_service.h"

#include <QGuiApplication>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace vontu {

namespace {

bool gFirstFrameHeld = false;
QPointer<MyApp> gRoot;

// How long a notification tap waits for the root navigator.
constexpr int kNavigatorWaitTries = 40;
constexpr int kNavigatorWaitStepMs = 50;

}  // namespace

NavigatorKey& appNavigatorKey() {
    static NavigatorKey key;
    return key;
}

MyApp::MyApp(bool hasToken, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MyApp"));
    gRoot = this;
    fireAndForget(startupMark(QStringLiteral("MY_APP_INIT_STATE"), hasToken ? QStringLiteral("hasToken=true") : QStringLiteral("hasToken=false")),
                  QStringLiteral("MyApp.mark"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    // The application's state goes to the link, which acts on the return to the foreground, and to
    // the lifecycle the desktop notifications follow.
    AppLifecycle::instance().report(AppLifecycle::fromApplicationState(qApp->applicationState()));
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
        WsService::instance().onAppLifecycleChanged(state);
        AppLifecycle::instance().report(AppLifecycle::fromApplicationState(state));
    });

    PushService::instance().setNotificationTapCallback([](const QVariantMap& payload) {
        if (gRoot) fireAndForget(gRoot->handleNotificationTap(payload), QStringLiteral("MyApp.handleNotificationTap"));
    });
    WsService::instance().listen(&WsService::walletEventStream, this, [this](const QVariantMap& e) { onWalletEvent(e); });

    // The home page stands for a signed-in session, the login page for none.
    LoginPage::setHomePageFactory([](const QVariantMap& user) {
        auto* home = new HomePage(user);
        if (gRoot) gRoot->onSignedIn();
        return home;
    });
    HomePage::setLoginPageFactory([] {
        if (gRoot) gRoot->onSignedOut();
        return new LoginPage;
    });
    // 网络设置 opens the server node selection; 注册 the register page.
    LoginPage::setNodeSelectionPageFactory([] { return new NodeSelectionPage; });
    LoginPage::setRegisterPageFactory([] { return new RegisterPage; });
    // 添加朋友's QR glyph opens the user's own card; its results open the user's profile.
    AddFriendPage::setMyQrCodePageFactory([](bool openedInWideLayout) { return new MyQrCodePage(openedInWideLayout); });
    AddFriendPage::setUserProfilePageFactory([](const QVariantMap& user) { return makeUserProfilePage(user); });
    // The 通讯录 tab is the contacts page; its header and 新的朋友 row open the friend pages.
    HomePage::setContactsTabFactory([] { return new ContactsPage; });
    // 聊天 is the chats page; a row opens the conversation's chat page, 添加朋友 the add-friend
    // page. 创建群聊 and 我的 stay hidden or bare until their pages exist.
    HomePage::setChatsTabFactory([] { return new ChatListPage; });
    // Pictures and videos picked, pasted or dropped in a chat go out through the media sender.
    installChatMediaSending();
    ChatListPage::setChatPageFactory([](const ChatListPage::ChatPageArgs& args) {
        ChatPage::Options options;
        // The list passes no embedded flag even in the detail pane: the page's header sees the wide
        // window itself.
        options.conversation = args.conversation;
        return new ChatPage(options);
    });
    ChatListPage::setAddFriendPageFactory([] { return new AddFriendPage; });
    ContactNavigation::setChatPageFactory([](const QVariantMap& conversation) {
        ChatPage::Options options;
        options.conversation = conversation;
        return new ChatPage(options);
    });
    ContactsPage::setFriendPages({[] { return new AddFriendPage; }, [](bool desktop) { return new NewFriendsPage(desktop); }});
    // The chat header's information page and what it opens, the chats list's search, 发现.
    wireFeaturePages();

    applyScaling();
    connect(&FontSizeService::instance(), &FontSizeService::scaleChanged, this, [this] { applyScaling(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _navigator = new Navigator(this, &appNavigatorKey());
    layout->addWidget(_navigator);
    // Over every page: the debug button the seven taps on 我的 show, opening the run-log page.
    DebugFloatingButton::setRunLogPageFactory([] { return new RunLogPage; });
    new DebugFloatingButton(this, &appNavigatorKey());
    if (hasToken) {
        _navigator->push(AppRoutes::fade(new HomePage({}), QStringLiteral("home")));
    } else {
        _navigator->push(AppRoutes::fade(new LoginPage, QStringLiteral("login")));
    }
    if (gFirstFrameHeld) setUpdatesEnabled(false);
    initDeepLinks();
}

MyApp::~MyApp() {
    if (gRoot == this) {
        PushService::instance().setNotificationTapCallback({});
        gRoot = nullptr;
    }
}

QSizeF MyApp::designSizeFor(const QSizeF& physicalSize, double devicePixelRatio) {
    if (devicePixelRatio > 0) {
        const QSizeF logical = physicalSize / devicePixelRatio;
        if (logical.width() > 0 && logical.height() > 0) return logical;
    }
    return ScaleService::defaultDesignSize();
}

void MyApp::applyScaling() {
    // Taken each time the text scale changes, from the window's size at that moment; views
    // restyle themselves on the scale service's change signal.
    QWidget* win = window();
    const double dpr = win->devicePixelRatioF();
    auto& scale = ScaleService::instance();
    scale.setDesignSize(designSizeFor(QSizeF(win->size()) * dpr, dpr));
    scale.setWindowSize(QSizeF(win->size()));
    scale.setTextScale(FontSizeService::instance().scale());
    AppTheme::install(AppTheme::light());
}

void MyApp::holdFirstFrame() {
    gFirstFrameHeld = true;
    if (gRoot) gRoot->setUpdatesEnabled(false);
}

void MyApp::releaseFirstFrame() {
    gFirstFrameHeld = false;
    if (gRoot) {
        gRoot->setUpdatesEnabled(true);
        gRoot->update();
    }
}

bool MyApp::isFirstFrameHeld() {
    return gFirstFrameHeld;
}

void MyApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchForFirstFrame();
}

void MyApp::watchForFirstFrame() {
    if (_firstFrameWatched) return;
    QWindow* handle = window()->windowHandle();
    if (!handle) return;
    _firstFrameWatched = true;
    handle->installEventFilter(this);
}

bool MyApp::eventFilter(QObject* watched, QEvent* event) {
    if (!_firstFrameMarked && !gFirstFrameHeld && watched == window()->windowHandle() &&
        (event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest)) {
        QWindow* handle = window()->windowHandle();
        if (handle && handle->isExposed()) {
            _firstFrameMarked = true;
            handle->removeEventFilter(this);
            // Runs once this event is handled, that is after the frame it asked for was drawn.
            QTimer::singleShot(0, this, [this] {
                fireAndForget(startupMark(QStringLiteral("FIRST_FRAME")), QStringLiteral("MyApp.mark"));
                emit firstFrameShown();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MyApp::initDeepLinks() {
    DeepLinkChannel::instance().attach(this, [this](const QString& link) { handleDeepLink(link); });
}

void MyApp::onSignedIn() {
    _signedIn = true;
    emit signedIn();
    if (!_keptLink) return;
    const QString link = *_keptLink;
    _keptLink.reset();
    // After the home page has taken the navigator, so that the profile opens above it.
    QTimer::singleShot(0, this, [this, link] { dispatchDeepLink(link); });
}

void MyApp::onSignedOut() {
    _signedIn = false;
}

void MyApp::handleDeepLink(const QString& link) {
    if (!_signedIn) {
        _keptLink = link;
        appLog(QStringLiteral("[MyApp] link kept until sign-in"));
        return;
    }
    dispatchDeepLink(link);
}

void MyApp::dispatchDeepLink(const QString& link) {
    PushBindingService::instance().activateFromLink(link);
    const DeepLinkTarget target = classifyDeepLink(link);
    switch (target.kind) {
    case DeepLinkTarget::Kind::userInvite:
        fireAndForget(openInviteLink(target.value), QStringLiteral("MyApp.openInviteLink"));
        return;
    case DeepLinkTarget::Kind::groupInvite:
        if (Navigator* navigator = appNavigatorKey().currentState()) {
            if (QWidget* page = GroupPages::makeGroupInviteDetailsPage(target.value)) navigator->push(AppRoutes::page(page));
        }
        return;
    case DeepLinkTarget::Kind::none:
        return;
    }
}

QCoro::Task<> MyApp::openInviteLink(QString userId) {
    const QVariantMap result = co_await QrLinkHandler::lookUpUser(userId);
    const std::optional<QVariantMap> user = QrLinkHandler::userOf(result);
    if (!user) co_return;
    Navigator* navigator = appNavigatorKey().currentState();
    if (!navigator) co_return;
    if (QWidget* page = QrLinkHandler::makeUserProfilePage(*user)) navigator->push(AppRoutes::page(page));
}

QCoro::Task<> MyApp::handleNotificationTap(QVariantMap payload) {
    const QString type = stringOrEmpty(payload.value(QStringLiteral("type")));
    if (type == QLatin1String("incoming_call")) {
        // The server answers with the call when it is still ringing. Before the link is signed
        // in, the check goes out once, at the next successful authentication.
        WsService& ws = WsService::instance();
        if (ws.isAuthenticated()) {
            ws.sendCheckPendingCall();
        } else {
            connect(&ws, &WsService::authSuccessStream, this, [] { WsService::instance().sendCheckPendingCall(); },
                    Qt::SingleShotConnection);
        }
        co_return;
    }
    if (type == QLatin1String("friend_request")) {
        QPointer<MyApp> self(this);
        Navigator* root = co_await waitForNavigator();
        if (!self) co_return;
        if (!root) {
            appLog(QStringLiteral("[MyApp] friend request tap: no navigator"));
            co_return;
        }
        root->push(AppRoutes::page(new NewFriendsPage(false), QStringLiteral("new_friends")));
        co_return;
    }
    // Every other tap names a conversation. This program's own notifications are the only source
    // of taps, so there is no stored tap of an earlier run to consume first.
    QString conversationId = stringOrEmpty(payload.value(QStringLiteral("conversationId")));
    if (conversationId.isEmpty()) conversationId = stringOrEmpty(payload.value(QStringLiteral("conversation_id")));
    if (conversationId.isEmpty()) {
        appLog(QStringLiteral("[MyApp] notification tap without a conversation: type=") + type);
        co_return;
    }
    QPointer<MyApp> self(this);
    co_await waitForNavigator();
    if (!self) co_return;
    // Without a navigator the detail pane may still take the page; the service decides.
    co_await DesktopNotificationService::instance().openConversation(conversationId);
}

QCoro::Task<Navigator*> MyApp::waitForNavigator() {
    // A tap may come before the root view has built its navigator.
    for (int attempt = 0; attempt < kNavigatorWaitTries && !appNavigatorKey().currentState(); ++attempt)
        co_await delayMs(kNavigatorWaitStepMs);
    co_return appNavigatorKey().currentState();
}

std::optional<QString> MyApp::claimNoticeText(const QVariantMap& event) {
    if (event.value(QStringLiteral("type")).toString() != QLatin1String("wallet_red_packet_claim_notification")) return std::nullopt;
    const QVariantMap data = event.value(QStringLiteral("data")).toMap();
    const QVariant claimer = data.value(QStringLiteral("claimerName"));
    const QString name = claimer.isValid() && !claimer.isNull() ? stringOrEmpty(claimer) : QStringLiteral("有人");
    QString amountPart;
    const QVariant amount = data.value(QStringLiteral("amount"));
    if (amount.isValid() && !amount.isNull()) {
        const QString text = stringOrEmpty(amount);
        if (!text.isEmpty()) amountPart = QStringLiteral("(") + text + QStringLiteral(" 积分)");
    }
    return name + QStringLiteral(" 领取了你的红包") + amountPart;
}

void MyApp::onWalletEvent(const QVariantMap& event) {
    const auto text = claimNoticeText(event);
    if (!text) return;
    QWidget* context = appNavigatorKey().currentContext();
    if (!context || !isVisible()) return;
    AppToast::show(context, *text);
}

}  // namespace vontu
