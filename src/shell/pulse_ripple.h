#pragma once

#include <QWidget>

namespace vontu {

class ClockAnimation;

// Three rings growing out from behind the child, a third of a cycle apart, each thinning and
// fading as it grows (the avatar of a ringing call). Runs for as long as it is shown.
class PulseRipple final : public QWidget {
    Q_OBJECT
public:
    explicit PulseRipple(QWidget* child, QWidget* parent = nullptr);
    ClockAnimation* animation() const { return _animation; }

    struct Ring {
        double diameter;
        double borderWidth;
        double opacity;
    };
    // The three rings at a controller value, back first.
    static QList<Ring> ringsAt(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* _child;
    ClockAnimation* _animation;
};

}  // namespace vontu
