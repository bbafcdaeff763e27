#include "diagnostics/print_hook.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <mutex>

namespace vontu {

namespace {

PrintHook& hookSlot() {
    static PrintHook hook = printToStderr;
    return hook;
}

// Lines from other threads are queued to the application object. Its destructor marks it gone
// (under the same lock) before the object goes, so a worker never posts to a freed application.
std::mutex& appMutex() {
    static std::mutex mutex;
    return mutex;
}

bool& appAlive() {
    static bool alive = false;
    return alive;
}

void markApplicationGone() {
    std::lock_guard lock(appMutex());
    appAlive() = false;
}

void markApplicationAlive() {
    {
        std::lock_guard lock(appMutex());
        appAlive() = true;
    }
    qAddPostRoutine(markApplicationGone);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(markApplicationAlive)

void printToStderr(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
}

void printHook(const QString& line) {
    QCoreApplication* app = nullptr;
    {
        std::lock_guard lock(appMutex());
        app = appAlive() ? QCoreApplication::instance() : nullptr;
        if (app && QThread::currentThread() != app->thread()) {
            QMetaObject::invokeMethod(app, [line] { printHook(line); }, Qt::QueuedConnection);
            return;
        }
    }
    if (!app) {
        // No event loop (before start or after exit): nothing else can take the line.
        printToStderr(line);
        return;
    }
    if (auto& hook = hookSlot()) hook(line);
}

PrintHook currentPrintHook() {
    return hookSlot();
}

void setPrintHook(PrintHook hook) {
    hookSlot() = hook ? std::move(hook) : PrintHook(printToStderr);
}

}  // namespace vontu
