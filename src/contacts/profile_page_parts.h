#pragma once

// Pieces the profile pages share: the glyph buttons of their top bars and the call-type sheet.

#include "contacts/contact_style.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>

#include <optional>

namespace vontu {

// A square or round button with a glyph on a fill: translucent black over the profile covers, a
// light tint elsewhere.
class GlyphButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Shape { circle, roundedSquare };
    GlyphButton(QPixmap glyph, double side, Shape shape, const QColor& fill, const QString& accessibleName,
                QWidget* parent = nullptr);
    // The translucent black of the buttons laid over a cover.
    static QColor overCover() { return QColor(0, 0, 0, 77); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _glyph;
    double _side;
    Shape _shape;
    QColor _fill;
};

// "选择通话方式" with "语音通话" and "视频通话": 0 for voice, 1 for video, nullopt for "取消".
QCoro::Task<std::optional<int>> askCallType(const QWidget* context);

}  // namespace vontu
