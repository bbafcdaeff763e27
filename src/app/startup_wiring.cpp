#include "app/startup_wiring.h"

#include "accounts/auth_service.h"
#include "accounts/secure_storage.h"
#include "app/main_window.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/app_log.h"
#include "media/media_key_service.h"
#include "net/api_client.h"
#include "net/node_service.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSslConfiguration>

#include <mpv/client.h>
#include <sqlite3.h>

#include <clocale>
#include <stdexcept>

namespace vontu {

namespace {

QString& linkAddress() {
    static QString address;
    return address;
}

MainWindow* mainWindow() {
    static MainWindow* window = nullptr;
    if (!window) window = new MainWindow();
    return window;
}

QCoro::Task<> showMainWindowCentred() {
    MainWindow* window = mainWindow();
    window->resize(1200, 800);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
    co_return;
}

QCoro::Task<> initSqlite() {
    const int rc = sqlite3_initialize();
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite3_initialize failed: ") + sqlite3_errstr(rc));
    co_return;
}

QCoro::Task<> wireUpLoggingBasics() {
    co_await FileSink::instance().init();
    co_await ImLogger::instance().restoreLevel();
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
    hooks->sqliteInit = [] { return initSqlite(); };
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
    hooks->initWindow = [] { return showMainWindowCentred(); };
    hooks->initNodeService = [] { return NodeService::instance().init(); };
    hooks->ensureClientInfo = [] { return ApiClient::instance().ensureClientInfo(); };
    hooks->wireUpLogging = [] { return wireUpLoggingBasics(); };

    // Until the link and the account flows exist, their ends of these two hooks only record.
    NodeService::instance().setLinkAddressHook([](const QString& address) {
        linkAddress() = address;
        appLog(QStringLiteral("[WS] link address: ") + address);
    });
    ApiClient::instance().setForcedLogoutHook([](const QString& reason) {
        appLog(QStringLiteral("[Auth] forced logout: ") + reason);
    });
    return hooks;
}

}  // namespace vontu
