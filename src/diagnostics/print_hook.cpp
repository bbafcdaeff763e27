#include "diagnostics/print_hook.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace vontu {

namespace {

PrintHook& hookSlot() {
    static PrintHook hook = printToStderr;
    return hook;
}

}  // namespace

void printToStderr(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
}

void printHook(const QString& line) {
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [line] { printHook(line); }, Qt::QueuedConnection);
        return;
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
