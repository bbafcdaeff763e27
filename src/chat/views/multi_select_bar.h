#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace vontu {

// The bar that replaces the input in multi-select mode: the number of picked messages and the
// way out. The actions on the selection (forward, delete, report) come with their own work.
class MultiSelectBar final : public QWidget {
    Q_OBJECT
public:
    explicit MultiSelectBar(std::function<void()> onExit, QWidget* parent = nullptr);
    void setCount(int count);
    QString countText() const;

private:
    QLabel* _count;
};

}  // namespace vontu
