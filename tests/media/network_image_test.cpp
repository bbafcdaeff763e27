#include "media/network_image.h"

#include "media/picture_cache.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::requestCount;

class NetworkImageTest : public ::testing::Test {
protected:
    void SetUp() override { PictureCache::desktopImageCacheManager().clearMemory(); }

    // The error view a caller would build: a label the test can find.
    static NetworkImage::ErrorBuilder errorLabel() {
        return [](QWidget* parent) {
            auto* label = new QLabel(QStringLiteral("加载失败"), parent);
            label->setObjectName(QStringLiteral("error"));
            return label;
        };
    }
    static QColor centreColour(NetworkImage& view) {
        const QImage shot = view.grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }

    test::TempHome home;
    test::DevServerFixture server;
};

// The view starts on its placeholder and ends on the picture, or on the creator's error view when
// the picture cannot be had; addresses that are not web addresses fail without network access.
TEST_F(NetworkImageTest, PlaceholderThenPictureOrErrorView) {
    const QString red = test::putObject(server, "v/red.png", test::encodedPicture({40, 20}, Qt::red));
    struct Case {
        const char* name;
        QString address;
        NetworkImage::Showing ends;
        bool loads;
    };
    const Case cases[] = {
        {"picture", red, NetworkImage::Showing::image, true},
        {"missing picture", server.url("/oss/v/none.png"), NetworkImage::Showing::error, true},
        {"local path", "/tmp/red.png", NetworkImage::Showing::error, false},
        {"empty", "", NetworkImage::Showing::error, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkImage view(c.address, {50, 50}, 8, errorLabel());
        view.show();
        if (c.loads) {
            EXPECT_EQ(view.showing(), NetworkImage::Showing::placeholder);
            EXPECT_EQ(view.findChild<QLabel*>("error"), nullptr);
            ASSERT_TRUE(test::runUntil([&] { return view.showing() != NetworkImage::Showing::placeholder; }));
        }
        EXPECT_EQ(view.showing(), c.ends);
        QLabel* error = view.findChild<QLabel*>("error");
        if (c.ends == NetworkImage::Showing::error) {
            ASSERT_NE(error, nullptr);
            EXPECT_TRUE(error->isVisible());
            EXPECT_EQ(error->geometry(), view.rect());
        } else {
            EXPECT_TRUE(error == nullptr || !error->isVisible());
            // Cropped to fill: the red picture covers the middle of the square.
            EXPECT_EQ(centreColour(view), QColor(Qt::red));
        }
    }
    EXPECT_EQ(requestCount(server, "/oss/v/red.png"), 1);
}

// A view given a new address shows the new picture even when the old one arrives later.
TEST_F(NetworkImageTest, NewAddressWinsOverALateOldOne) {
    const QString slow = test::putObject(server, "v/slow.png", test::encodedPicture({10, 10}, Qt::red));
    const QString fast = test::putObject(server, "v/fast.png", test::encodedPicture({10, 10}, Qt::green));
    server.addFault({{"path", "/oss/v/slow.png"}, {"delayMs", 400}});
    NetworkImage view(slow, {30, 30}, -1, errorLabel());
    view.show();
    ASSERT_TRUE(test::runUntil([&] { return requestCount(server, "/oss/v/slow.png") == 1; }));
    view.setAddress(fast);
    ASSERT_TRUE(test::runUntil([&] { return view.showing() == NetworkImage::Showing::image; }));
    EXPECT_EQ(centreColour(view), QColor(Qt::green));
    // The old picture lands in the cache, but not in the view.
    ASSERT_TRUE(test::runUntil([&] { return PictureCache::desktopImageCacheManager().files().cachedFile(slow).has_value(); }));
    test::processEventsFor(50);
    EXPECT_EQ(view.address(), fast);
    EXPECT_EQ(centreColour(view), QColor(Qt::green));
}

}  // namespace
}  // namespace vontu
