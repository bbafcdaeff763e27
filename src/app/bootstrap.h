#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vontu {

// What the start-up calls in other subsystems. src/app/main.cpp fills every slot; tests fill
// them with fakes. An empty slot is skipped (a step with an empty body still writes its stage
// and ok events). Slots return tasks; a slot that is a lambda must not be a coroutine with
// captures (the task may outlive a time limit): forward to a function taking values instead.
struct StartupHooks {
    using Step = std::function<QCoro::Task<>()>;
    using Action = std::function<void()>;

    Step mediaPlayerInit;           // step media_player.init (libmpv, once per process)
    Step sqliteInit;                // step sqlite.init (the local store's SQLite set-up)
    Action installHttpClientFactory;  // process-wide HTTP client settings
    Step loadMediaKeys;             // MediaKeyService.loadFromStorage (3 s)
    std::function<QCoro::Task<std::optional<QString>>()> readToken;  // AuthService.getToken (5 s)
    std::function<QCoro::Task<std::optional<QString>>()> readStoredUserId;  // crash-report user
    Action holdFirstFrame;          // keep the first frame of the root view back
    Action releaseFirstFrame;
    Action showRootView;            // the root view at the login page (hasToken false)
    Step loadFontSize;              // FontSizeService.load (5 s)
    Step loadSidebarState;          // SidebarStateService.load (5 s)
    Step initWindow;                // WindowConfig.init with the navigator (5 s)
    Action createPushService;       // PushService singleton
    Step initNodeService;           // NodeService.init (10 s)
    Step ensureClientInfo;          // ApiClient.ensureClientInfo
    Step wireUpLogging;             // the logging wire-up
    Action initCallService;         // CallService.init with the navigator (not awaited)
    Step initCallKit;               // CallKitService.init (not awaited)
    Action setMeetingFloatingNavigator;
    Step initInAppNotifications;
    Step initDesktopNotifications;
    Step initAndroidNotifications;
};

// Time limits of the start-up.
struct StartupLimits {
    int mediaKeysMs = 3000;
    int tokenMs = 5000;
    int fontSizeMs = 5000;
    int sidebarMs = 5000;
    int windowMs = 5000;
    int nodeServiceMs = 10000;
};

// Runs one named step: "stage", the body, then "ok", or an "error" event when the body fails.
// Never fails itself.
QCoro::Task<> runStartupStep(QString name, StartupHooks::Step body);

// The ordered start-up actions after the error hooks are in place. Keeps the hooks alive for the
// rest of the process (operations left running by a time limit may still use them).
QCoro::Task<> bootstrap(std::shared_ptr<const StartupHooks> hooks, StartupLimits limits = {});

// Handed to the crash-report client: installs the print hook and the error handlers, then runs
// the bootstrap.
QCoro::Task<> appRunner(std::shared_ptr<const StartupHooks> hooks, StartupLimits limits = {});

// The preference prefix of this instance: the main form, or the extra-instance form with this
// process's id when any argument is "--multi-instance".
QString preferencePrefixFor(const QStringList& arguments, qint64 pid);
QString mainPreferencePrefix();

// The program's entry after the toolkit is up: diagnostics, prefix, marks, crash reporting and
// the application runner. Completes when the bootstrap has ended.
QCoro::Task<> runEntry(QStringList arguments, std::shared_ptr<const StartupHooks> hooks, StartupLimits limits = {});

}  // namespace vontu
