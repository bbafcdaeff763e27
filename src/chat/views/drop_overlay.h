#pragma once

#include <QWidget>

namespace vontu {

// What covers the chat page while files are dragged over it: a light blue veil with a card
// reading "松开以发送文件". It lets every mouse and drag event through to the page.
class DropOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit DropOverlay(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vontu
