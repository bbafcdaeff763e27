/*
 * Keeps the design size, window size and text scale, and derives every factor from them on demand,
 * so nothing here needs recomputing after a change. Setters emit metricsChanged() only when a
 * value really changes. The free functions forward to the single instance, while LazyScaled keeps
 * its first result.
 */
#include "shell/scale_service.h"

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {
// Heights are never scaled as if the window were lower than this.
constexpr double kMinHeightForScaling = 700.0;

// Rejects NaN, infinite, zero and negative sides, which keeps the factors finite and their
// divisors above zero.
bool isUsable(QSizeF size) {
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0;
}
}  // namespace

ScaleService& ScaleService::instance() {
    static ScaleService* service = new ScaleService;  // lives for the whole process
    return *service;
}

void ScaleService::setDesignSize(QSizeF size) {
    // An unusable design size resets to the default, whereas setWindowSize() ignores an unusable
    // size and keeps the last one.
    const QSizeF next = isUsable(size) ? size : defaultDesignSize();
    if (next == _design) return;
    _design = next;
    emit metricsChanged();
}

void ScaleService::setWindowSize(QSizeF size) {
    if (!isUsable(size) || size == _window) return;
    _window = size;
    emit metricsChanged();
}

void ScaleService::setTextScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0 || scale == _textScale) return;
    _textScale = scale;
    emit metricsChanged();
}

double ScaleService::widthFactor() const {
    return _window.width() / _design.width();
}

double ScaleService::heightFactor() const {
    // With the default design height of 844, a window 600 high gives 700 / 844, about 0.83, just
    // as one 700 high does.
    return std::max(_window.height(), kMinHeightForScaling) / _design.height();
}

double ScaleService::scaledRadius(double n) const {
    // The smaller factor keeps corners modest in a stretched window: factors of 3 and 1 turn 12
    // units into 12 pixels, not 36.
    return n * std::min(widthFactor(), heightFactor());
}

void ScaleService::resetForTests() {
    _design = defaultDesignSize();
    _window = defaultDesignSize();
    _textScale = 1.0;
    emit metricsChanged();
}

double scaledWidth(double n) {
    return ScaleService::instance().scaledWidth(n);
}
double scaledHeight(double n) {
    return ScaleService::instance().scaledHeight(n);
}
double scaledFontSize(double n) {
    return ScaleService::instance().scaledFontSize(n);
}
double scaledRadius(double n) {
    return ScaleService::instance().scaledRadius(n);
}

double LazyScaled::value() const {
    // The first reading fixes the value, so it should come after the window size is set; later
    // metric changes do not reach it.
    if (!_resolved) {
        _value = _axis == Axis::width ? scaledWidth(_units) : scaledRadius(_units);
        _resolved = true;
    }
    return _value;
}

int LazyScaled::px() const {
    return static_cast<int>(std::lround(value()));
}

}  // namespace vontu
