/*
 * Maps a toast kind to its qualified name, one case per value; a number outside the four ends in a
 * null string.
 */
#include "shell/app_toast_type.h"

namespace vontu {

QString toString(AppToastType type) {
    switch (type) {
        case AppToastType::info: return QStringLiteral("AppToastType.info");
        case AppToastType::success: return QStringLiteral("AppToastType.success");
        case AppToastType::warning: return QStringLiteral("AppToastType.warning");
        case AppToastType::error: return QStringLiteral("AppToastType.error");
    }
    return {};
}

}  // namespace vontu
