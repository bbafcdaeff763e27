#include "app/startup_wiring.h"

#include "accounts/auth_service.h"
#include "app/logging_wiring.h"
#include "accounts/secure_storage.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/app_log.h"
#include "media/media_key_service.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "net/api_client.h"
#include "net/node_service.h"
#include "settings/close_window_dialog.h"
#include "settings/font_size_service.h"
#include "shell/app_theme.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/push_service.h"
#include "shell/scale_service.h"
#include "shell/sidebar_state_service.h"
#include "shell/window_config.h"
#include "store/local_database.h"
#include "store/sqlite_init.h"

#include <QSslConfiguration>

#include <mpv/client.h>

#include <clocale>
#include <stdexcept>

namespace vontu {

namespace {

// The root navigator of the process: pages, dialogs and services outside the view tree reach
// the current page through it.
NavigatorKey& appNavigatorKey() {
    static NavigatorKey key;
    return key;
}

// Until the root view exists, the window holds the bare navigator at the size it was designed for.
void showRootViewStandIn() {
    ScaleService::instance().setDesignSize({1200, 800});
    AppTheme::install(AppTheme::light());
    MainWindow* window = WindowConfig::mainWindow();
    window->setContent(new Navigator(nullptr, &appNavigatorKey()));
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
}

}  // namespace

QCoro::Task<> initMediaPlayer() {
    static bool done = false;
    if (done) co_return;
    std::setlocale(LC_NUMERIC, "C");
    const unsigned long version = mpv_client_api_version();
    if ((version >> 16) != MPV_CLIENT_API_VERSION >> 16)
        throw std::runtime_error("libmpv client API " + std::to_string(version >> 16) + " does not match the build's " +
                                 std::to_string(MPV_CLIENT_API_VERSION >> 16));
    done = true;
}

std::shared_ptr<const StartupHooks> makeStartupHooks() {
    auto hooks = std::make_shared<StartupHooks>();
    hooks->mediaPlayerInit = [] { return initMediaPlayer(); };
    hooks->sqliteInit = [] { return initStoreSqlite(); };
    hooks->installHttpClientFactory = [] {
        // Every HTTP and WebSocket client created from here on verifies the server's certificate
        // against the system trust store.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        QSslConfiguration::setDefaultConfiguration(config);
    };
    hooks->loadMediaKeys = [] { return MediaKeyService::instance().loadFromStorage(); };
    hooks->readToken = [] {
        // The client exists from here on; AuthService is made over it, as the account flows do.
        static AuthService auth(ApiClient::instance());
        return auth.getToken();
    };
    hooks->readStoredUserId = [] { return SecureStorage::instance().readUserId(); };
    hooks->showRootView = [] { showRootViewStandIn(); };
    hooks->loadFontSize = [] { return FontSizeService::instance().load(); };
    hooks->loadSidebarState = [] { return SidebarStateService::instance().load(); };
    hooks->initWindow = [] { return WindowConfig::init(&appNavigatorKey()); };
    hooks->createPushService = [] { PushService::instance(); };
    hooks->initNodeService = [] { return NodeService::instance().init(); };
    hooks->ensureClientInfo = [] { return ApiClient::instance().ensureClientInfo(); };
    hooks->wireUpLogging = [] { return wireUpLogging(makeLoggingWiring(WsService::instance(), LocalDatabase::instance())); };

    WindowConfig::setCloseDialogRunner(&CloseWindowDialog::ask);

    wireEngineHooks();
    NodeService::instance().setLinkAddressHook([](const QString& address) { WsService::instance().setBaseUrl(address); });
    ApiClient::instance().setForcedLogoutHook([](const QString& reason) {
        fireAndForget(WsService::instance().forceLogout(reason), QStringLiteral("forceLogout"));
    });
    return hooks;
}

}  // namespace vontu
