#pragma once

#include "contacts/qr_code_matrix.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace vontu {

// A QR code drawn as squares on white inside a quiet margin: the three position marks in one
// colour, the other modules in another. Drawn as vectors, so it stays sharp at any pixel ratio.
class QrCodeView final : public QWidget {
    Q_OBJECT
public:
    // side: the whole square in logical pixels, margin included.
    QrCodeView(const QString& text, double side, QWidget* parent = nullptr);

    static constexpr double kQuietMargin = 10;

    void setText(const QString& text);
    QString text() const { return _text; }
    void setColors(const QColor& finder, const QColor& data);
    QColor finderColor() const { return _finder; }
    QColor dataColor() const { return _data; }
    // False when the text fits into no QR code (the square stays white).
    bool hasCode() const { return _matrix.has_value(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    double _side;
    std::optional<QrCodeMatrix> _matrix;
    QColor _finder;
    QColor _data;
};

}  // namespace vontu
