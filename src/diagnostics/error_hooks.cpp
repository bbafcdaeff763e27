/*
 * Keeps one framework and one uncaught error hook for the process and passes errors to whichever
 * is set. Setting a hook replaces the previous one, and an empty function removes it. Stack traces
 * are made here as text.
 */
#include "diagnostics/error_hooks.h"

#include <QStringList>

#include <cstdlib>
#include <execinfo.h>

namespace vontu {

namespace {

FrameworkErrorHook& frameworkSlot() {
    static FrameworkErrorHook hook;
    return hook;
}

UncaughtErrorHook& uncaughtSlot() {
    static UncaughtErrorHook hook;
    return hook;
}

}  // namespace

FrameworkErrorHook frameworkErrorHook() {
    return frameworkSlot();
}

void setFrameworkErrorHook(FrameworkErrorHook hook) {
    frameworkSlot() = std::move(hook);
}

UncaughtErrorHook uncaughtErrorHook() {
    return uncaughtSlot();
}

void setUncaughtErrorHook(UncaughtErrorHook hook) {
    uncaughtSlot() = std::move(hook);
}

void raiseFrameworkError(const FrameworkErrorDetails& details) {
    // A copy: the hook may replace itself while it runs.
    if (auto hook = frameworkSlot()) hook(details);
}

bool raiseUncaughtError(const QString& error, const QString& stack) {
    if (auto hook = uncaughtSlot()) return hook(error, stack);
    return false;
}

// Takes at most 48 frames; the default skip of 1 leaves out this function's own. The symbols share
// one allocation, so a single free releases them, after the texts were copied.
QString captureStackTrace(int skipFrames) {
    void* frames[48];
    const int n = ::backtrace(frames, 48);
    char** symbols = ::backtrace_symbols(frames, n);
    if (!symbols) return {};
    QStringList lines;
    for (int i = skipFrames; i < n; ++i) lines << QString::fromLocal8Bit(symbols[i]);
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace vontu
