/*
 * Turns Qt's messages, exceptions escaping event handlers or tasks, and std::terminate into calls
 * of the process-wide error hooks. Exceptions in event handlers are caught by the application
 * object itself; the other routes work once installToolkitErrorHooks has run.
 */
#include "app/error_hook_install.h"

#include "diagnostics/error_hooks.h"
#include "diagnostics/print_hook.h"
#include "platform/async.h"

#include <QThread>

#include <cstdlib>
#include <exception>

namespace vontu {

namespace {

// One flag per thread, so a hook busy on one thread does not divert the messages of another.
thread_local bool tInMessageHandler = false;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // A hook that itself logs through Qt must not recurse.
    if (tInMessageHandler) {
        printToStderr(message);
        return;
    }
    tInMessageHandler = true;
    const QString category = context.category ? QString::fromUtf8(context.category) : QString();
    // Critical messages from worker threads, or sent while no application object exists, are only
    // printed.
    const bool onMain = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    if ((type == QtCriticalMsg || type == QtFatalMsg) && onMain) {
        FrameworkErrorDetails details;
        details.exception = message;
        // With no category or "default" this gives "Qt"; "qt.network" gives "Qt qt.network".
        details.library = category.isEmpty() || category == QLatin1String("default") ? QStringLiteral("Qt")
                                                                                      : QStringLiteral("Qt ") + category;
        if (context.function) details.context = QString::fromUtf8(context.function);
        raiseFrameworkError(details);
    } else {
        printHook(QStringLiteral("[Qt] ") + message);
    }
    tInMessageHandler = false;
    if (type == QtFatalMsg) std::abort();
}

void onTerminate() {
    QString error = QStringLiteral("terminate called");
    // terminate can also be called with no exception active, and then the general text stays.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (...) {
            error = currentExceptionText();
        }
    }
    raiseUncaughtError(error, captureStackTrace());
    std::abort();
}

}  // namespace

VontuApplication::VontuApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VontuApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        raiseUncaughtError(currentExceptionText(), captureStackTrace());
        // Reports the event as not handled and lets the event loop go on.
        return false;
    }
}

void installToolkitErrorHooks() {
    qInstallMessageHandler(messageHandler);
    std::set_terminate(onTerminate);
    setUncaughtErrorHandler([](const QString& where, const QString& error) {
        raiseUncaughtError(where + QStringLiteral(": ") + error, {});
    });
}

}  // namespace vontu
