/*
 * Runs the program's start as one fixed sequence of awaited steps. runEntry() starts the
 * diagnostics, sets the preference prefix and hands a runner to CrashClient; the runner goes
 * through appRunner(), which sets the print and error hooks, into bootstrap(). There the caller's
 * StartupHooks do the work, and a step whose hook is unset counts as done. runStartupStep() and
 * boundedAction() turn an exception into a report, so a failed step does not stop the ones after
 * it. A time limit ends only the waiting, not the operation.
 */
#include "app/bootstrap.h"

#include "diagnostics/crash_reporter.h"
#include "diagnostics/print_hook.h"
#include "diagnostics/startup_diagnostics.h"
#include "platform/async.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/crash_client.h"
#include "platform/preferences.h"

#include <QCoreApplication>

namespace vontu {

namespace {

const QString kBootstrapMultiInstance = QStringLiteral("--multi-instance");

QCoro::Task<> runIfSet(const StartupHooks::Step& step) {
    if (step) co_await step();
}

// Runs a body under a time limit; on time-out prints the line and completes normally, leaving
// the body running in the background.
QCoro::Task<> bounded(StartupHooks::Step body, int limitMs, QString timeoutLine) {
    if (!body) co_return;
    const bool finished = co_await withTimeout(body(), limitMs);
    if (!finished) printHook(timeoutLine);
}

// A plain action with a time limit: its failure is one printed line, never the end of the start.
QCoro::Task<> boundedAction(StartupHooks::Step body, int limitMs, QString timeoutLine, QString failureLine) {
    try {
        co_await bounded(std::move(body), limitMs, std::move(timeoutLine));
    } catch (...) {
        printHook(failureLine + currentExceptionText());
    }
}

QCoro::Task<> mediaKeysAction(std::shared_ptr<const StartupHooks> hooks, int limitMs) {
    // C++ allows no co_await inside a catch handler, so the handler only takes the text and the
    // mark is written after the try block. tokenAction() and runStartupStep() are built the same
    // way.
    std::optional<QString> error;
    try {
        if (hooks->loadMediaKeys) {
            const bool finished = co_await withTimeout(hooks->loadMediaKeys(), limitMs);
            if (!finished) printHook(QStringLiteral("[Bootstrap] MediaKeyService loadFromStorage timeout"));
        }
    } catch (...) {
        error = currentExceptionText();
    }
    if (error) {
        printHook(QStringLiteral("[Bootstrap] MediaKeyService loadFromStorage failed: ") + *error);
        co_await startupMark(QStringLiteral("MEDIA_KEY_LOAD_FAILED"), *error);
    } else {
        // A time-out or an unset hook leaves error empty as well, so this mark says that loading
        // did not fail, not that keys are present.
        co_await startupMark(QStringLiteral("MEDIA_KEY_LOADED"));
    }
}

// Reads the token only to record how the read went: nothing is returned, and AUTH_TOKEN_END
// carries "present" or "null" in place of the value.
QCoro::Task<> tokenAction(std::shared_ptr<const StartupHooks> hooks, int limitMs) {
    co_await startupMark(QStringLiteral("AUTH_TOKEN_BEGIN"));
    std::optional<QString> token;
    std::optional<QString> error;
    try {
        if (hooks->readToken) {
            const auto result = co_await withTimeout(hooks->readToken(), limitMs);
            // An empty result means the limit passed. token then stays unset, so a time-out yields
            // both AUTH_TOKEN_TIMEOUT and AUTH_TOKEN_END with "null"; an exception yields
            // AUTH_TOKEN_FAILED and no AUTH_TOKEN_END.
            if (result) {
                token = *result;
            } else {
                printHook(QStringLiteral("[Bootstrap] AuthService getToken timeout"));
                fireAndForget(startupMark(QStringLiteral("AUTH_TOKEN_TIMEOUT")), QStringLiteral("Bootstrap.mark"));
            }
        }
    } catch (...) {
        error = currentExceptionText();
    }
    if (error) {
        printHook(QStringLiteral("[Bootstrap] AuthService getToken failed: ") + *error);
        co_await startupMark(QStringLiteral("AUTH_TOKEN_FAILED"), *error);
        co_return;
    }
    const bool present = token && !token->isEmpty();
    co_await startupMark(QStringLiteral("AUTH_TOKEN_END"), present ? QStringLiteral("present") : QStringLiteral("null"));
}

// A step body that runs an action and then writes its ready mark (left out when the action fails).
QCoro::Task<> withReadyMark(StartupHooks::Step body, QString mark) {
    co_await runIfSet(body);
    co_await startupMark(mark);
}

QCoro::Task<> platformVersionInit() {
    // Nothing to initialise on this platform; the step and its mark stay in the diagnostics.
    co_await startupMark(QStringLiteral("PLATFORM_VERSION_READY"));
}

QCoro::Task<> openPreferences() {
    co_await startupMark(QStringLiteral("PREFERENCES_BEGIN"));
    // runEntry() has to set the prefix before this point, because setPrefix() is refused once the
    // store is open.
    Preferences::instance().open();
    co_await startupMark(QStringLiteral("PREFERENCES_READY"));
}

}  // namespace

QString mainPreferencePrefix() {
    return build::preferencePrefixStem() + QStringLiteral("main_");
}

// With the stem "s_" and process id 4711, "--multi-instance" gives "s_4711_"; without it the
// result is "s_main_". SecureStorage puts the same prefix before its entry names, so such an
// instance has credentials of its own too.
QString preferencePrefixFor(const QStringList& arguments, qint64 pid) {
    if (arguments.contains(kBootstrapMultiInstance)) return build::preferencePrefixStem() + QString::number(pid) + QLatin1Char('_');
    return mainPreferencePrefix();
}

// Records the stage, then either a failure or an ok. If sqliteInit throws, SQLITE_READY is not
// written, the failure is filed under "sqlite.init" and bootstrap() carries on. A body that gave
// up at its time limit returns normally and is filed as ok. No limit is set here: a body not
// wrapped in bounded() holds up the start for as long as it runs.
QCoro::Task<> runStartupStep(QString name, StartupHooks::Step body) {
    auto& diagnostics = StartupDiagnostics::instance();
    co_await diagnostics.stage(name);
    QString error;
    bool failed = false;
    try {
        co_await runIfSet(body);
    } catch (...) {
        failed = true;
        error = currentExceptionText();
    }
    // Exceptions carry no stack here; the summary is the stack of the step runner.
    if (failed) {
        co_await diagnostics.failure(name, error, captureStackTrace());
    } else {
        co_await diagnostics.ok(name);
    }
}

// Hooks called directly, such as showRootView, run outside the try blocks of the steps: an
// exception from one leaves this function and skips everything after it.
QCoro::Task<> bootstrap(std::shared_ptr<const StartupHooks> hooks, StartupLimits limits) {
    // Operations that outlive a time limit may still call into the hooks.
    static std::vector<std::shared_ptr<const StartupHooks>> keepAlive;
    keepAlive.push_back(hooks);
    // The reference stays valid across the awaits because keepAlive owns the object too; nothing
    // is taken out of that list.
    const StartupHooks& h = *hooks;

    StartupDiagnostics::instance().wrapErrorHooks();
    const qint64 t0Us = Clock::instance().nowUs();
    co_await startupMark(QStringLiteral("BOOTSTRAP_ENTER"));

    CrashReporter::installPrintForwarder();
    co_await CrashReporter::setUserScope(h.readStoredUserId);
    co_await startupMark(QStringLiteral("CRASH_REPORT_SCOPE_READY"));

    // Step bodies are named before they are awaited: temporaries that own captures must not sit
    // inside an awaited expression with this compiler.
    StartupHooks::Step mediaPlayerStep = [body = h.mediaPlayerInit] {
        return withReadyMark(body, QStringLiteral("MEDIA_PLAYER_READY"));
    };
    co_await runStartupStep(QStringLiteral("media_player.init"), mediaPlayerStep);
    StartupHooks::Step platformStep = [] { return platformVersionInit(); };
    co_await runStartupStep(QStringLiteral("platform_version.init"), platformStep);

    if (h.holdFirstFrame) h.holdFirstFrame();
    co_await startupMark(QStringLiteral("NATIVE_SPLASH_PRESERVED"));
    // Orientation lock: no effect on desktop windows.

    StartupHooks::Step sqliteStep = [body = h.sqliteInit] { return withReadyMark(body, QStringLiteral("SQLITE_READY")); };
    co_await runStartupStep(QStringLiteral("sqlite.init"), sqliteStep);
    if (h.installHttpClientFactory) h.installHttpClientFactory();
    co_await openPreferences();

    co_await mediaKeysAction(hooks, limits.mediaKeysMs);
    co_await tokenAction(hooks, limits.tokenMs);

    // Also reached when the database step fails, or when the media keys or the token fail or time
    // out, since those failures end as marks. The database step has no time limit, so it can
    // prolong the hold.
    if (h.releaseFirstFrame) h.releaseFirstFrame();
    co_await startupMark(QStringLiteral("NATIVE_SPLASH_REMOVED"));

    // Whole milliseconds, rounded down: 1234567 microseconds give 1234. The span ends before the
    // root view is shown.
    const qint64 durationMs = (Clock::instance().nowUs() - t0Us) / 1000;
    // Both values are constants; tokenAction() hands no result back to this function.
    CrashReporter::reportBootstrapDuration({{QStringLiteral("isDesktop"), true}, {QStringLiteral("hasToken"), false}},
                                           durationMs);

    co_await startupMark(QStringLiteral("RUN_APP_BEGIN"), QStringLiteral("hasToken=false isDesktop=true"));
    // The view appears before the font size, the sidebar state and the window setup are loaded, so
    // it has to cope with their arriving later.
    if (h.showRootView) h.showRootView();
    co_await startupMark(QStringLiteral("RUN_APP_END"));

    co_await boundedAction(h.loadFontSize, limits.fontSizeMs, QStringLiteral("[Bootstrap] FontSizeService init timeout"),
                           QStringLiteral("[Bootstrap] FontSizeService init failed: "));
    co_await boundedAction(h.loadSidebarState, limits.sidebarMs,
                           QStringLiteral("[Bootstrap] SidebarStateService init timeout"),
                           QStringLiteral("[Bootstrap] SidebarStateService init failed: "));

    // The "5s" in the line below is fixed text, as is the "10s" of the node service: changing the
    // limits does not change the messages.
    StartupHooks::Step windowStep = [body = h.initWindow, ms = limits.windowMs] {
        return bounded(body, ms, QStringLiteral("[Bootstrap] WindowConfig init timeout (5s)"));
    };
    co_await runStartupStep(QStringLiteral("window_config.init"), windowStep);

    printHook(QStringLiteral("==== APN DEBUG: App Booting ===="));
    if (h.createPushService) h.createPushService();
    printHook(QStringLiteral("==== APN DEBUG: Non-iOS, skip LocalNetwork/Region bootstrap ===="));

    StartupHooks::Step nodeStep = [body = h.initNodeService, ms = limits.nodeServiceMs] {
        return bounded(body, ms, QStringLiteral("[Bootstrap] NodeService init timeout (10s), continue boot"));
    };
    co_await runStartupStep(QStringLiteral("node_service.init"), nodeStep);
    co_await runStartupStep(QStringLiteral("api_client.ensure_client_info"), h.ensureClientInfo);
    co_await runStartupStep(QStringLiteral("logging.wire_up"), h.wireUpLogging);

    printHook(QStringLiteral("==== APN DEBUG: Token is null or desktop, skipping auto-login ===="));

    if (h.initCallService) h.initCallService();
    // Not awaited: the start goes on while this runs, and its outcome is not recorded as a step.
    if (h.initCallKit) fireAndForget(h.initCallKit(), QStringLiteral("CallKitService.init"));
    if (h.setMeetingFloatingNavigator) h.setMeetingFloatingNavigator();

    co_await runStartupStep(QStringLiteral("in_app_notification_service.init"), h.initInAppNotifications);
    co_await runStartupStep(QStringLiteral("desktop_notification_service.init"), h.initDesktopNotifications);
    co_await runStartupStep(QStringLiteral("android_notification_service.init"), h.initAndroidNotifications);

    // Says that the sequence reached its end, even if single steps were filed as failures on the
    // way.
    co_await StartupDiagnostics::instance().ok(QStringLiteral("run_app"));
}

QCoro::Task<> appRunner(std::shared_ptr<const StartupHooks> hooks, StartupLimits limits) {
    co_await startupMark(QStringLiteral("CRASH_REPORT_APP_RUNNER_ENTER"));
    // The hooks are set before bootstrap() calls wrapErrorHooks() and installPrintForwarder(), so
    // both find them in place.
    setPrintHook(&CrashReporter::nativeLogForwarder);
    setFrameworkErrorHook(&CrashReporter::frameworkErrorHandler);
    setUncaughtErrorHook(&CrashReporter::uncaughtErrorHandler);
    co_await startupMark(QStringLiteral("BOOTSTRAP_BEGIN"));
    co_await bootstrap(std::move(hooks), limits);
}

namespace {
// A coroutine with parameters by value: its frame owns the hooks and limits, so the task outlives
// the lambda in runEntry() that created it.
QCoro::Task<> runnerWith(std::shared_ptr<const StartupHooks> hooks, StartupLimits limits) {
    co_await appRunner(std::move(hooks), limits);
}
}  // namespace

QCoro::Task<> runEntry(QStringList arguments, std::shared_ptr<const StartupHooks> hooks, StartupLimits limits) {
    auto& diagnostics = StartupDiagnostics::instance();
    co_await diagnostics.init();
    co_await diagnostics.stage(QStringLiteral("bootstrap.start"));

    // Chosen before the runner exists, so that bootstrap() opens the preferences under this
    // instance's prefix.
    const QString prefix = preferencePrefixFor(arguments, QCoreApplication::applicationPid());
    if (!Preferences::instance().setPrefix(prefix))
        printHook(QStringLiteral("[Bootstrap] preference prefix refused, the store was already open: ") + prefix);

    co_await startupMark(QStringLiteral("MAIN_ENTER"));
    co_await startupMark(QStringLiteral("PREFERENCE_PREFIX_SET"), prefix);
    co_await startupMark(QStringLiteral("CRASH_REPORT_INIT_BEGIN"));

    CrashClientOptions options;
    CrashReporter::configureOptions(options);
    std::function<QCoro::Task<>()> runner = [hooks, limits] { return runnerWith(hooks, limits); };
    // Everything in appRunner() and bootstrap() depends on start() calling the runner; runEntry()
    // does not call it itself.
    co_await CrashClient::instance().start(std::move(options), std::move(runner));

    co_await startupMark(QStringLiteral("CRASH_REPORT_INIT_END"));
}

}  // namespace vontu
