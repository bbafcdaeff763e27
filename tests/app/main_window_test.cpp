#include "app/main_window.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The window opens at its working size, never shrinks below the smallest usable layout and
// carries the product's title.
TEST(MainWindow, OpensAtWorkingSizeWithMinimum) {
    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vontu"));
    EXPECT_EQ(window.size(), QSize(1200, 800));
    window.resize(100, 100);
    EXPECT_GE(window.width(), 800);
    EXPECT_GE(window.height(), 600);
    EXPECT_TRUE(window.close());
}

}  // namespace
}  // namespace vontu
