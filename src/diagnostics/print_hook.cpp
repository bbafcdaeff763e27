#include "diagnostics/print_hook.h"

#include <cstdio>

namespace vontu {

namespace {

void printToStderr(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
}

PrintHook& hookSlot() {
    static PrintHook hook = printToStderr;
    return hook;
}

}  // namespace

void printHook(const QString& line) {
    if (auto& hook = hookSlot()) hook(line);
}

PrintHook currentPrintHook() {
    return hookSlot();
}

void setPrintHook(PrintHook hook) {
    hookSlot() = hook ? std::move(hook) : PrintHook(printToStderr);
}

}  // namespace vontu
