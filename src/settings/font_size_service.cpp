/*
 * Reads the stored scale from Preferences and passes it through setScale, so a loaded value is
 * announced by the same signal as one set directly.
 */
#include "settings/font_size_service.h"

#include "diagnostics/app_log.h"
#include "platform/preferences.h"

#include <cmath>

namespace vontu {

namespace {
const QString kScaleKey = QStringLiteral("fontSizeScale");
}  // namespace

FontSizeService& FontSizeService::instance() {
    static FontSizeService* service = new FontSizeService;  // lives for the whole process
    return *service;
}

void FontSizeService::setScale(double scale) {
    if (scale == _scale) return;
    _scale = scale;
    emit scaleChanged(scale);
}

QCoro::Task<> FontSizeService::load() {
    const auto stored = Preferences::instance().getDouble(kScaleKey);
    if (!stored) co_return;
    // NaN and infinity fail the first test, zero and negatives the second; the scale held so far
    // stays.
    if (!std::isfinite(*stored) || *stored <= 0) {
        appLog(QStringLiteral("[FontSizeService] stored scale ignored: %1").arg(*stored));
        co_return;
    }
    setScale(*stored);
}

}  // namespace vontu
