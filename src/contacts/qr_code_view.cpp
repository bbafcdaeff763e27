/*
 * Encodes the text once, when it is set, and draws the stored matrix on each paint. A change of
 * colours therefore only repaints. The widget's size is fixed by the given side, so a longer text
 * gets smaller modules and not a larger widget.
 */
#include "contacts/qr_code_view.h"

#include "shell/app_colors.h"

#include <QPainter>

#include <cmath>

namespace vontu {

QrCodeView::QrCodeView(const QString& text, double side, QWidget* parent)
    : QWidget(parent), _side(side), _finder(AppColors::darkGrey()), _data(AppColors::primary()) {
    setAccessibleName(QStringLiteral("二维码"));
    const int px = static_cast<int>(std::lround(side));
    setFixedSize(px, px);
    setText(text);
}

void QrCodeView::setText(const QString& text) {
    _text = text;
    _matrix = QrCodeMatrix::encode(text);
    update();
}

void QrCodeView::setColors(const QColor& finder, const QColor& data) {
    _finder = finder;
    _data = data;
    update();
}

QSize QrCodeView::sizeHint() const {
    const int px = static_cast<int>(std::lround(_side));
    return {px, px};
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!_matrix) return;
    // The margin comes off both sides: a side of 230 leaves 210, which gives 10 pixels per module
    // for a code of 21.
    const double inner = std::min(width(), height()) - 2 * kQuietMargin;
    if (inner <= 0) return;
    const int n = _matrix->size();
    const double module = inner / n;
    // Squares a hair larger than a module, so that no seam shows between neighbours when the
    // painter is scaled.
    const double overlap = 0.02 * module;
    painter.setPen(Qt::NoPen);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Light modules need no drawing, as the white background already shows them.
            if (!_matrix->isDark(x, y)) continue;
            const QRectF square(kQuietMargin + x * module, kQuietMargin + y * module, module + overlap, module + overlap);
            painter.fillRect(square, _matrix->isFinder(x, y) ? _finder : _data);
        }
    }
}

}  // namespace vontu
