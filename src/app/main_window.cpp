/*
 * Sets up the top-level window, which opens at 1200 by 800 and cannot be made smaller than 800 by
 * 600.
 */
#include "app/main_window.h"

namespace vontu {

namespace {
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;
}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Vontu"));
    setAccessibleName(QStringLiteral("Vontu"));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kWidth, kHeight);
}

}  // namespace vontu
