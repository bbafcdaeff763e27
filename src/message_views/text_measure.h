#pragma once

#include <QFont>
#include <QString>

#include <optional>
#include <vector>

class QTextLayout;

namespace vontu {

// Where the lines of a block of text break, found from the widths of its words rather than by
// laying the whole text out: shaping a text costs several times adding up widths already known,
// and the words and characters of a chat come again and again. A text whose words have come
// before is laid out by the toolkit, and the widths of its words, as that layout placed them, are
// read from it for the texts after it; a few words not known are shaped alone in their font.
// Widths and line metrics are kept for the run of the program. The lines break as QTextLayout
// breaks them at word boundaries; what that rule alone cannot answer (a word wider than the line,
// a break within a pixel of the edge, right-to-left text, tabs, line separators, scripts with
// rules of their own) is left to the toolkit's layout.
class TextMeasure final {
public:
    // A run of the text in one font (its number from fontId).
    struct Run {
        int start = 0;
        int length = 0;
        int font = 0;
    };
    struct Line {
        int start = 0;
        int length = 0;
        // As QTextLine::naturalTextWidth on the last line; on a wrapped line without its last
        // glyph's overhang, which the layout adds or not by a rule of its own.
        qreal naturalWidth = 0;
        qreal ascent = 0;
        qreal descent = 0;
        qreal leading = 0;
    };

    // The lines of the text in this width (the runs cover it in order), or nothing when the
    // toolkit's layout must place them. learnable, when given, is set when that is only because
    // the text holds too many words not known yet: its layout can then be handed to learn().
    static std::optional<std::vector<Line>> lines(const QString& text, const std::vector<Run>& runs, qreal width,
                                                  bool* learnable = nullptr);
    // Learns the widths of the text's words as its layout placed them (the layout shaped with the
    // same runs, as formats or in one font, and laid out at one width), for later texts.
    static void learn(const QString& text, const std::vector<Run>& runs, const QTextLayout& layout);
    // The process's number for a font, by which its words are kept.
    static int fontId(const QFont& font);
    // Forgets every width known (the benchmark's first sight of every text).
    static void clear();
    // Whether TextFlow places its blocks by the measure (the benchmark compares it with the
    // toolkit's layout alone).
    static void setEnabled(bool enabled);
    static bool enabled();
    static int size();
};

}  // namespace vontu
