#pragma once

#include <QWidget>

namespace vontu {

// The program's one top-level window.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace vontu
