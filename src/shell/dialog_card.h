#pragma once

#include "shell/rounded_box.h"

namespace vontu {

// The white rounded card an in-window dialog draws itself on: as wide as its width in logical
// pixels (wider only when its content needs it) and as tall as its content at that width.
class DialogCard : public RoundedBox {
    Q_OBJECT
public:
    explicit DialogCard(double width, QWidget* parent = nullptr);
    QSize sizeHint() const override;

private:
    double _width;
};

}  // namespace vontu
