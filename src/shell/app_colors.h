#pragma once

#include <QColor>

namespace vontu {

// The colours that recur across the pages. Opaque; a view that needs a lighter shade states its
// own opacity.
struct AppColors {
    static QColor primary() { return QColor(0x02, 0x72, 0xFC); }
    static QColor textPrimary() { return QColor(0x1F, 0x1F, 0x1F); }
    static QColor textSecondary() { return QColor(0x78, 0x77, 0x8A); }
    static QColor textTertiary() { return QColor(0x5F, 0x68, 0x6F); }
    static QColor pageBackground() { return QColor(0xF2, 0xF3, 0xFB); }
    static QColor danger() { return QColor(0xEF, 0x44, 0x44); }
    static QColor success() { return QColor(0x22, 0xC5, 0x5E); }
    static QColor warning() { return QColor(0xF5, 0x9E, 0x0B); }
    static QColor darkGrey() { return QColor(0x33, 0x33, 0x33); }
    static QColor black() { return QColor(0x00, 0x00, 0x00); }
    static QColor pink() { return QColor(0xFF, 0x5C, 0x9A); }
    // Behind a picture that is still loading.
    static QColor imagePlaceholder() { return QColor(0xE5, 0xE5, 0xE5); }
    // The same on the black pages of the picture viewers.
    static QColor viewerPlaceholder() { return QColor(0x3A, 0x3A, 0x3C); }
    // Thin lines between rows.
    static QColor divider() { return QColor(0xEE, 0xEF, 0xF3); }

    // Same colour with the given opacity (0..1).
    static QColor withOpacity(QColor color, double opacity) {
        color.setAlphaF(static_cast<float>(opacity));
        return color;
    }
};

}  // namespace vontu
