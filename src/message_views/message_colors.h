#pragma once

#include "shell/app_colors.h"

#include <QColor>

namespace vontu {

// The colours of message rows that the shared palette does not hold yet, beside the shared ones
// the rows use; they move into AppColors when the kit gathers the chat's colours.
struct MessageColors {
    static QColor ownBubble() { return AppColors::primary(); }
    static QColor otherBubble() { return QColor(0xF0, 0xF2, 0xF5); }
    static QColor ownText() { return AppColors::white(); }
    static QColor otherText() { return AppColors::textPrimary(); }
    static QColor senderName() { return AppColors::textTertiary(); }
    static QColor timeText() { return AppColors::textTertiary(); }
    static QColor ownerTag() { return QColor(0xFF, 0x98, 0x00); }
    static QColor adminTag() { return AppColors::primary(); }
    static QColor mentionMark() { return QColor(0xFF, 0x98, 0x00); }
    static QColor selectedRow() { return AppColors::withOpacity(AppColors::primary(), 0.12); }
    static QColor highlightedRow() { return AppColors::withOpacity(QColor(0xFF, 0xE0, 0x82), 0.45); }
    static QColor noticeFill() { return AppColors::withOpacity(AppColors::white(), 0.5); }
    static QColor noticeText() { return AppColors::textSecondary(); }
    static QColor checkBorder() { return AppColors::textTertiary(); }
    static QColor avatarPlaceholder() { return QColor(0xF6, 0xF8, 0xFA); }
    static QColor dayChip() { return QColor(0xE6, 0xE8, 0xEE); }
    static QColor dividerLine() { return QColor(0xD9, 0xDC, 0xE3); }
    // The message menu's report and delete rows, the picker's accent, the bar's delete button.
    static QColor menuWarning() { return QColor(0xFF, 0x98, 0x00); }
    static QColor menuDanger() { return QColor(0xF4, 0x43, 0x36); }
    static QColor pickerAccent() { return QColor(0x71, 0x70, 0xFD); }
    static QColor systemRed() { return QColor(0xFF, 0x3B, 0x30); }
    static QColor recordCircle() { return QColor(0xE3, 0xEE, 0xFF); }
};

}  // namespace vontu
