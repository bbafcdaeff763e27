#pragma once

#include <QColor>
#include <QWidget>

namespace vontu {

class ClockAnimation;

// A turning arc that says "working"; it turns only while shown, on the injectable clock.
class ActivityIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(int diameter, QColor color = QColor(), QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int _diameter;
    QColor _color;
    ClockAnimation* _turn;
};

}  // namespace vontu
