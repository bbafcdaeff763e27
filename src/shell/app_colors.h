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
    // Cards, sheets, dialogs, and text and icons on a coloured fill.
    static QColor white() { return QColor(0xFF, 0xFF, 0xFF); }
    static QColor orange() { return QColor(0xF9, 0x73, 0x16); }
    // Rows and buttons under the pointer, pressed, and holding the keyboard focus.
    static QColor hoverFill() { return QColor(0xF5, 0xF6, 0xFA); }
    static QColor pressedFill() { return QColor(0xEC, 0xEE, 0xF4); }
    static QColor focusFill() { return QColor(0xEE, 0xF4, 0xFF); }
    // The ring of text fields, and of plain (not primary) buttons in dialogs.
    static QColor fieldBorder() { return QColor(0xE5, 0xE7, 0xEB); }
    static QColor buttonBorder() { return QColor(0xD9, 0xDC, 0xE3); }
    // The window's close button under the pointer.
    static QColor windowCloseHover() { return QColor(0xF4, 0x43, 0x36); }

    // The dark console of the run-log page.
    // The chat's settings and search pages.
    struct ChatPages {
        static QColor accent() { return QColor(0x71, 0x70, 0xFD); }        // switches, highlighted hits
        static QColor hint() { return QColor(0x99, 0x99, 0x99); }          // values, hints, meta lines
        static QColor rowDivider() { return QColor(0xFA, 0xFA, 0xFA); }
        static QColor chevron() { return QColor(0xCC, 0xCC, 0xCC); }
        static QColor searchField() { return QColor(0xF4, 0xF4, 0xF4); }
        static QColor switchOff() { return QColor(0xE5, 0xE7, 0xEB); }
    };

    struct Console {
        static QColor background() { return QColor(0x1E, 0x1E, 0x1E); }
        static QColor bar() { return QColor(0x2B, 0x2B, 0x2B); }
        static QColor field() { return QColor(0x33, 0x33, 0x33); }
        static QColor fieldBorder() { return QColor(0x44, 0x44, 0x44); }
        static QColor placeholder() { return QColor(0x88, 0x88, 0x88); }
        static QColor time() { return QColor(0x66, 0x66, 0x66); }
        static QColor count() { return QColor(0x99, 0x99, 0x99); }
        // The tones of log lines.
        static QColor error() { return QColor(0xFF, 0x6B, 0x6B); }
        static QColor warning() { return QColor(0xFF, 0xD9, 0x3D); }
        static QColor success() { return QColor(0x6B, 0xCB, 0x77); }
        static QColor link() { return QColor(0x4E, 0xCD, 0xC4); }
        static QColor box() { return QColor(0xCC, 0xCC, 0xCC); }
        static QColor plain() { return QColor(0x9B, 0x9B, 0xFF); }
    };

    // The login page's own shades.
    struct Login {
        static QColor widePage() { return QColor(0xF2, 0xF4, 0xF9); }
        static QColor headerBand() { return QColor(0xE3, 0xEE, 0xFF); }
        static QColor versionText() { return QColor(0xB4, 0xB8, 0xC2); }
        static QColor fieldFill() { return QColor(0xF6, 0xF7, 0xFA); }
        static QColor fieldBorder() { return QColor(0xE6, 0xE8, 0xEE); }
        static QColor placeholder() { return QColor(0xF1, 0xF3, 0xF7); }
        static QColor separator() { return QColor(0xE8, 0xEA, 0xEF); }
        static QColor darkButton() { return QColor(0x2B, 0x2D, 0x33); }
        static QColor removeFill() { return QColor(0xFE, 0xE2, 0xE2); }
        static QColor ring() { return QColor(0xC4, 0xC7, 0xCF); }
        // The agreement circle when ticked.
        static QColor accent() { return QColor(0x7C, 0x5C, 0xFC); }
        // The three bubbles of the header: each a light centre fading to a deeper rim.
        static QColor blueBubbleCentre() { return QColor(0x9F, 0xC5, 0xFF, 200); }
        static QColor blueBubbleRim() { return QColor(0x5B, 0x8D, 0xFF, 120); }
        static QColor violetBubbleCentre() { return QColor(0xC3, 0xB5, 0xFF, 190); }
        static QColor violetBubbleRim() { return QColor(0x8B, 0x74, 0xFF, 110); }
        static QColor tealBubbleCentre() { return QColor(0xA7, 0xF0, 0xE6, 190); }
        static QColor tealBubbleRim() { return QColor(0x4F, 0xC9, 0xDB, 110); }
    };

    // The chat page's frame: header, input bar, banner, skeleton and drop overlay.
    struct ChatFrame {
        static QColor online() { return QColor(0x07, 0xC1, 0x60); }
        static QColor announcementFill() { return QColor(0xFF, 0xF4, 0xD6); }
        static QColor announcementText() { return QColor(0x7A, 0x55, 0x00); }
        static QColor skeleton() { return QColor(0xE4, 0xE6, 0xEB); }
        static QColor handle() { return QColor(0xD0, 0xD3, 0xDA); }
        static QColor hairline() { return QColor(0xDD, 0xDF, 0xE4); }
        static QColor counterOver() { return QColor(0xFF, 0x3B, 0x30); }
    };

    // The chat's messages: bubbles, their links and marks, quotes and code blocks.
    struct Message {
        static QColor otherBubble() { return QColor(0xF0, 0xF2, 0xF5); }
        static QColor mentionBubble() { return QColor(0xFF, 0xF3, 0xE0); }
        static QColor mentionText() { return QColor(0x4E, 0x27, 0x00); }
        static QColor ownLink() { return QColor(0xB8, 0xD9, 0xFF); }
        static QColor otherLink() { return QColor(0x00, 0x89, 0xFF); }
        static QColor copied() { return QColor(0x4C, 0xAF, 0x50); }
        static QColor codeCard() { return QColor(0xF6, 0xF8, 0xFA); }
        static QColor codeText() { return QColor(0x24, 0x29, 0x2F); }
        static QColor officialDot() { return QColor(0x22, 0xC5, 0x5E); }
    };

    // The discover tab's icon boxes: each entry's gradient, top-left to bottom-right.
    struct Discover {
        static QColor momentsFrom() { return QColor(0x6A, 0xC9, 0xFE); }
        static QColor momentsTo() { return QColor(0x31, 0xB1, 0xF9); }
        static QColor meetingFrom() { return QColor(0x34, 0xD3, 0x99); }
        static QColor meetingTo() { return QColor(0x10, 0xB9, 0x81); }
        static QColor filesFrom() { return QColor(0xFF, 0xA9, 0x40); }
        static QColor filesTo() { return QColor(0xEE, 0x8D, 0x16); }
        static QColor rowLine() { return QColor(0xED, 0xED, 0xED); }
    };

    // The light code colours of highlighted code blocks.
    struct Code {
        static QColor root() { return QColor(0x33, 0x33, 0x33); }
        static QColor rootBackground() { return QColor(0xF8, 0xF8, 0xF8); }
        static QColor comment() { return QColor(0x99, 0x99, 0x88); }
        static QColor number() { return QColor(0x00, 0x80, 0x80); }
        static QColor string() { return QColor(0xDD, 0x11, 0x44); }
        static QColor title() { return QColor(0x99, 0x00, 0x00); }
        static QColor type() { return QColor(0x44, 0x55, 0x88); }
        static QColor tag() { return QColor(0x00, 0x00, 0x80); }
        static QColor attr() { return QColor(0x00, 0x80, 0x80); }
        static QColor meta() { return QColor(0x99, 0x99, 0x99); }
    };

    // Received files: the colour of each type family, and the voice and sticker panels.
    struct Files {
        static QColor pdf() { return QColor(0xEF, 0x44, 0x44); }
        static QColor word() { return QColor(0x3B, 0x82, 0xF6); }
        static QColor spreadsheet() { return QColor(0x22, 0xC5, 0x5E); }
        static QColor presentation() { return QColor(0xF9, 0x73, 0x16); }
        static QColor image() { return QColor(0x8B, 0x5C, 0xF6); }
        static QColor video() { return QColor(0xEC, 0x48, 0x99); }
        static QColor audio() { return QColor(0x14, 0xB8, 0xA6); }
        static QColor archive() { return QColor(0x63, 0x66, 0xF1); }
        static QColor other() { return QColor(0x94, 0xA3, 0xB8); }
        static QColor transcript() { return QColor(0x8E, 0x8E, 0x93); }
        static QColor panel() { return QColor(0xF7, 0xF8, 0xFA); }
        static QColor tileBorder() { return QColor(0xE2, 0xE4, 0xE9); }
    };

    // Same colour with the given opacity (0..1).
    static QColor withOpacity(QColor color, double opacity) {
        color.setAlphaF(static_cast<float>(opacity));
        return color;
    }
};

}  // namespace vontu
