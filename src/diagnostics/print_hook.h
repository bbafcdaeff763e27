#pragma once

#include <QString>

#include <functional>

namespace vontu {

// The process-wide print routine for diagnostic lines. The start-up replaces it (the native log
// forwarder) and wraps it (crash-report breadcrumbs); until then lines go to stderr.
using PrintHook = std::function<void(const QString& line)>;

// Prints one line through the current hook.
void printHook(const QString& line);
PrintHook currentPrintHook();
void setPrintHook(PrintHook hook);

}  // namespace vontu
