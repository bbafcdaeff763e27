#pragma once

#include <QString>

#include <functional>

namespace vontu {

// The two process-wide error hooks. The program's entry wires the toolkit to them: the framework
// hook gets Qt's critical and fatal messages, the uncaught hook gets exceptions that escape an
// event handler, a fire-and-forget task or the whole program (terminate).

struct FrameworkErrorDetails {
    QString exception;  // the error as the toolkit renders it
    QString stack;      // may be empty
    QString library;    // the toolkit part that reported it ("Qt", "Qt qt.network" …)
    QString context;    // what the toolkit was doing; may be empty
    bool silent = false;
};

using FrameworkErrorHook = std::function<void(const FrameworkErrorDetails&)>;
// Returns whether the error counts as handled.
using UncaughtErrorHook = std::function<bool(const QString& error, const QString& stack)>;

FrameworkErrorHook frameworkErrorHook();
void setFrameworkErrorHook(FrameworkErrorHook hook);
UncaughtErrorHook uncaughtErrorHook();
void setUncaughtErrorHook(UncaughtErrorHook hook);

// Hand an error to the hook in place (nothing when none is set; false: not handled).
void raiseFrameworkError(const FrameworkErrorDetails& details);
bool raiseUncaughtError(const QString& error, const QString& stack);

// The calling thread's stack as text, one frame per line, innermost first.
QString captureStackTrace(int skipFrames = 1);

}  // namespace vontu
