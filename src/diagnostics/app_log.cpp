#include "diagnostics/app_log.h"

#include "diagnostics/print_hook.h"

namespace vontu {

void appLog(const QString& line) {
    printHook(line);
}

}  // namespace vontu
