#pragma once

#include <QObject>
#include <QSizeF>

namespace vontu {

// Turns design units into logical pixels. Every view sizes itself in design units so that the
// whole interface grows and shrinks with the window: the root view sets the design size, the
// main window reports its size on every resize, and the text scale of the user's font-size
// setting is applied on top of every font size.
class ScaleService final : public QObject {
    Q_OBJECT
public:
    static ScaleService& instance();

    // A size that is not positive on both sides falls back to the phone-sized default.
    void setDesignSize(QSizeF size);
    QSizeF designSize() const { return _design; }
    void setWindowSize(QSizeF size);
    QSizeF windowSize() const { return _window; }
    void setTextScale(double scale);
    double textScale() const { return _textScale; }

    double widthFactor() const;
    // Low windows count as 700 high, so heights stop shrinking there.
    double heightFactor() const;

    double scaledWidth(double n) const { return n * widthFactor(); }
    double scaledHeight(double n) const { return n * heightFactor(); }
    double scaledFontSize(double n) const { return n * widthFactor(); }
    double scaledRadius(double n) const;
    // Pixel size of a font of n design units, with the user's text scale applied.
    double fontPixelSize(double n) const { return scaledFontSize(n) * _textScale; }

    static QSizeF defaultDesignSize() { return {390.0, 844.0}; }

    // Tests: back to the default design size, a window of that size and text scale 1.
    void resetForTests();

signals:
    // Any factor or the text scale changed; views that cache sizes restyle themselves.
    void metricsChanged();

private:
    ScaleService() = default;

    QSizeF _design = defaultDesignSize();
    QSizeF _window = defaultDesignSize();
    double _textScale = 1.0;
};

double scaledWidth(double n);
double scaledHeight(double n);
double scaledFontSize(double n);
double scaledRadius(double n);

// A length in design units that is turned into pixels once, on its first reading, and keeps that
// value for the rest of the run (the shared spacing steps and corner radii behave like this).
class LazyScaled {
public:
    enum class Axis { width, radius };
    constexpr LazyScaled(double designUnits, Axis axis) : _units(designUnits), _axis(axis) {}

    double value() const;
    operator double() const { return value(); }
    int px() const;

private:
    double _units;
    Axis _axis;
    mutable double _value = 0.0;
    mutable bool _resolved = false;
};

}  // namespace vontu
