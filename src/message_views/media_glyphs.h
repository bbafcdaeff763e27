#pragma once

#include "message_views/media_bubble_rules.h"

#include <QColor>
#include <QWidget>

class QPainter;

namespace vontu {

// The colours of the media bubbles that the shared palette does not hold yet.
struct MediaBubbleColors {
    static QColor videoBox() { return QColor(0x12, 0x12, 0x14); }
    static QColor frameBorder() { return QColor(0x00, 0x00, 0x00, 0x14); }
    static QColor videoGlyph() { return QColor(0xFF, 0xFF, 0xFF, 138); }  // white at 54 %
    static QColor playMarkFill() { return QColor(0x00, 0x00, 0x00, 0x73); }
    static QColor errorGlyph() { return QColor(0xBD, 0xBD, 0xBD); }
    static QColor fileCardBorder() { return QColor(0x00, 0x00, 0x00, 0x12); }
    static QColor chainOwnTint() { return QColor(0xE8, 0xF1, 0xFF); }
    static QColor chainEntries() { return QColor(0xF5, 0xF7, 0xFA); }
    static QColor cardFallback() { return QColor(0xCF, 0xD3, 0xDA); }
    static QColor closedTag() { return QColor(0xE5, 0xE7, 0xEB); }
};

// The glyphs the media bubbles and file rows draw themselves. Every file kind has its own; the
// picture and video glyphs are the same as the image and video bubbles' ones.
enum class MediaGlyph { picture, video, play, document, pdf, archive, audio, text, spreadsheet, presentation, package };

MediaGlyph glyphOfFile(FileIconKind kind);
// The glyph centred in the box, as large as the box's shorter side.
void paintMediaGlyph(QPainter& painter, const QRectF& box, MediaGlyph glyph, const QColor& colour);

// A filled box with a glyph in its centre, optionally with a spinner instead: the placeholder and
// error views of the pictures.
class MediaGlyphBox final : public QWidget {
    Q_OBJECT
public:
    MediaGlyphBox(MediaGlyph glyph, double glyphSize, QColor glyphColour, QColor fill, QWidget* parent = nullptr);
    // Adds the indeterminate spinner in the centre and hides the glyph.
    void showSpinner(QColor colour = QColor());
    // Fills only a centred square of that side instead of the whole view.
    void setFillSide(int side);
    MediaGlyph glyph() const { return _glyph; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MediaGlyph _glyph;
    double _glyphSize;
    QColor _glyphColour;
    QColor _fill;
    QWidget* _spinner = nullptr;
    int _fillSide = 0;
};

}  // namespace vontu
