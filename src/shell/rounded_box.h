#pragma once

#include <QColor>
#include <QWidget>

namespace vontu {

// A box filled with one colour inside rounded corners; what it holds is laid out on top.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(QColor fill, double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _fill;
    double _radius;
};

}  // namespace vontu
