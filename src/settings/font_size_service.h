#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

namespace vontu {

// The user's text scale, applied on top of every font size of the window. Process-wide; 1.0
// until a stored value is loaded.
class FontSizeService final : public QObject {
    Q_OBJECT
public:
    static FontSizeService& instance();

    double scale() const { return _scale; }
    // Listeners are told only when the value differs from the one held.
    void setScale(double scale);

    // Takes the stored "fontSizeScale" when there is a usable one; keeps the current scale when
    // it is absent, and also when it is not a positive finite number (such a value would make
    // every text vanish or overflow).
    QCoro::Task<> load();

    // Tests: back to the value of a fresh process.
    void resetForTests() { _scale = 1.0; }

signals:
    void scaleChanged(double scale);

private:
    FontSizeService() = default;
    double _scale = 1.0;
};

}  // namespace vontu
