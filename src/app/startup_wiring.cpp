#include "app/startup_wiring.h"

#include "accounts/auth_service.h"
#include "app/logging_wiring.h"
#include "app/multi_instance.h"
#include "app/notification_wiring.h"
#include "app/media_bubbles_wiring.h"
#include "app/media_pages_wiring.h"
#include "app/message_views_wiring.h"
#include "app/picture_wiring.h"
#include "accounts/secure_storage.h"
#include "app/root_view.h"
#include "contacts/contact_navigation.h"
#include "contacts/contact_sync.h"
#include "contacts/friend_api.h"
#include "contacts/qr_image_decoder.h"
#include "contacts/qr_link_handler.h"
#include "contacts/qr_recognition.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "media/media_download_service.h"
#include "media/media_key_service.h"
#include "media/media_player_library.h"
#include "media/message_content.h"
#include "media/network_file_cache.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "net/api_client.h"
#include "net/node_service.h"
#include "settings/close_window_dialog.h"
#include "settings/font_size_service.h"
#include "shell/app_theme.h"
#include "shell/home/home_page.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/push_service.h"
#include "shell/scale_service.h"
#include "shell/sidebar_state_service.h"
#include "shell/window_config.h"
#include "store/local_database.h"
#include "store/sqlite_init.h"

#include <QCoreApplication>


namespace vontu {

namespace {

// The root view goes into the main window at the window's first size, which the root takes as its
// design size (the window set-up that follows keeps that size and shows the window).
void showRootView() {
    MainWindow* window = WindowConfig::mainWindow();
    window->resize(WindowConfig::kInitialWidth, WindowConfig::kInitialHeight);
    auto* root = new MyApp(false, window);
    // The login page makes no connection and plays nothing. The TLS back ends (libssl, libcrypto
    // and the trust, some 5 MB resident) load with the first connection that needs them, which
    // applies the trust itself (the node list over https, the API's first request, the link, a
    // download); the playback library once a session begins (a player that comes first starts the
    // load itself).
    QObject::connect(root, &MyApp::signedIn, root, [] { startMediaPlayerLoad(); });
    window->setContent(root);
}

QCoro::Task<> initStoreSqlite() {
    initSqlite();
    co_return;
}

// What the engine calls in other subsystems.
void wireEngineHooks() {
    WsHooks& hooks = WsService::instance().hooks();
    hooks.acceptMediaKeys = [](QVariantMap data) { return MediaKeyService::instance().acceptPush(std::move(data)); };
    hooks.logSessionHeader = [](QVariantMap extra) { return ImLogger::instance().logSessionHeader(std::move(extra)); };
    hooks.pullLogInfo = [](const QString& message, const QVariantMap& data) { ImLogger::instance().pullLogInfo(message, data); };
    hooks.pullLogWarn = [](const QString& message, const QVariantMap& data) { ImLogger::instance().pullLogWarn(message, data); };
    hooks.pullLogError = [](const QString& message, const QVariantMap& data) {
        ImLogger::instance().pullLogError(message, data);
    };
    hooks.pushOnResume = [] { return PushService::instance().onResume(); };
    hooks.pushClearVoipToken = [] { return PushService::instance().clearVoipToken(); };
    hooks.dropApiToken = [] { ApiClient::instance().clearToken(); };
    hooks.refreshFriendList = [] { return FriendApi::instance().refreshFriendList(); };
    hooks.startContactSync = [] { ContactSync::instance().start(); };
}

}  // namespace

// Recognised QR texts and invite links reach the contacts' handling from here, so that neither
// the media views nor the root view link the pages they open.
void wireQrTexts() {
    QrLinkHandler::setUserLookup([](QString userId) { return FriendApi::instance().getUserInfo(std::move(userId)); });
    QrLinkHandler::setProfilePageMaker([](const QVariantMap& user) { return makeUserProfilePage(user); });
    // Pictures searched for codes come through the shared network-file cache, without credentials.
    QrImageDecoder::setFileFetcher([](QString url) { return NetworkFileCache::defaultCache().getFile(std::move(url)); });
    // Encrypted pictures are searched in their decrypted full-size file; media-proxy addresses are
    // refused before anything is fetched.
    QrRecognition::setDecryptor([](QVariantMap encrypted, QString extension) {
        return MediaDownloadService::instance().downloadDecrypted(std::move(encrypted), std::move(extension), false);
    });
    QrRecognition::setProxyTest([](const QString& address) { return isMediaProxyUrl(address); });
    QrRecognition::setTextHandler([](QPointer<QObject> view, QString text) {
        return QrLinkHandler::handle(QPointer<QWidget>(qobject_cast<QWidget*>(view.data())), std::move(text));
    });
}

QCoro::Task<> initMediaPlayer() {
    useMediaPlayerLocale();
    co_return;
}

std::shared_ptr<const StartupHooks> makeStartupHooks() {
    auto hooks = std::make_shared<StartupHooks>();
    hooks->mediaPlayerInit = [] { return initMediaPlayer(); };
    hooks->sqliteInit = [] { return initStoreSqlite(); };
    hooks->installHttpClientFactory = [] {
        // Every HTTP and WebSocket client verifies the server's certificate: the trust is applied
        // to the default TLS configuration before a client's first connection (ensureTlsTrust),
        // not here, where loading both TLS back ends would hold the first frame back.
    };
    hooks->loadMediaKeys = [] { return MediaKeyService::instance().loadFromStorage(); };
    hooks->readToken = [] {
        // The client exists from here on; AuthService is made over it, as the account flows do.
        static AuthService auth(ApiClient::instance());
        return auth.getToken();
    };
    hooks->readStoredUserId = [] { return SecureStorage::instance().readUserId(); };
    hooks->holdFirstFrame = [] { MyApp::holdFirstFrame(); };
    hooks->releaseFirstFrame = [] { MyApp::releaseFirstFrame(); };
    hooks->showRootView = [] { showRootView(); };
    hooks->loadFontSize = [] { return FontSizeService::instance().load(); };
    hooks->loadSidebarState = [] { return SidebarStateService::instance().load(); };
    hooks->initWindow = [] { return WindowConfig::init(&appNavigatorKey()); };
    hooks->createPushService = [] { PushService::instance(); };
    hooks->initNodeService = [] { return NodeService::instance().init(); };
    hooks->ensureClientInfo = [] { return ApiClient::instance().ensureClientInfo(); };
    hooks->wireUpLogging = [] { return wireUpLogging(makeLoggingWiring(WsService::instance(), LocalDatabase::instance())); };
    hooks->initInAppNotifications = [] { return initInAppNotifications(); };
    hooks->initDesktopNotifications = [] { return initDesktopNotifications(); };

    WindowConfig::setCloseDialogRunner(&CloseWindowDialog::ask);

    wireEngineHooks();
    wireQrTexts();
    // 多开 of the home screen starts a further instance of this program.
    HomePage::setMultiInstanceLauncher([] { fireAndForget(MultiInstance::startNewInstance(), QStringLiteral("MultiInstance.startNewInstance")); });
    wirePictures();
    wireMediaPages();
    wireMediaBubbles();
    wireMessageViews();
    wireNotifications();
    NodeService::instance().setLinkAddressHook([](const QString& address) { WsService::instance().setBaseUrl(address); });
    ApiClient::instance().setForcedLogoutHook([](const QString& reason) {
        fireAndForget(WsService::instance().forceLogout(reason), QStringLiteral("forceLogout"));
    });
    return hooks;
}

}  // namespace vontu
