#pragma once

#include <QString>

#include <functional>

namespace vontu {

// The process-wide print routine for diagnostic lines. The start-up replaces it (the native log
// forwarder) and wraps it (crash-report breadcrumbs); until then lines go to stderr.
using PrintHook = std::function<void(const QString& line)>;

// Prints one line through the current hook. Safe from any thread: a line printed off the main
// thread is handed to the main event loop first (or straight to stderr when there is none), so
// the hook itself only ever runs on the main thread.
void printHook(const QString& line);
PrintHook currentPrintHook();
void setPrintHook(PrintHook hook);
// The routine lines go to before anything replaced it.
void printToStderr(const QString& line);

}  // namespace vontu
