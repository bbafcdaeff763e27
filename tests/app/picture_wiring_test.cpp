#include "app/picture_wiring.h"

#include "media/picture_cache.h"
#include "shell/app_avatar.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

QStringList queriesOf(test::DevServerFixture& server, const QString& path) {
    QStringList queries;
    for (const auto& entry : server.recordedRequests()) {
        const QJsonObject o = entry.toObject();
        if (o.value("path").toString() == path && o.value("method").toString() == "GET") queries.append(o.value("query").toString());
    }
    return queries;
}

// Once wired, avatars show real pictures through the picture cache: a storage address is asked
// for as its 100-pixel copy, any other address as it is.
TEST(PictureWiring, AvatarsLoadThroughThePictureCache) {
    test::TempHome home;
    test::DevServerFixture server;
    qputenv("VONTU_OSS_PUBLIC_DOMAIN", "127.0.0.1");
    PictureCache::desktopImageCacheManager().clearMemory();
    wirePictures();

    const QString stored = test::putObject(server, "avatars/alice.png", test::encodedPicture({20, 20}, Qt::red));
    AppAvatar storageAvatar("Alice", stored, 40);
    // The same server under another name: not the storage domain.
    AppAvatar placeholderAvatar("Bob", QStringLiteral("http://localhost:%1/seed/10002/200").arg(server.port()), 40);
    EXPECT_TRUE(test::runUntil([&] {
        return storageAvatar.showing() == AppAvatar::Showing::image && placeholderAvatar.showing() == AppAvatar::Showing::image;
    }));
    EXPECT_EQ(queriesOf(server, "/oss/avatars/alice.png"),
              QStringList{"x-oss-process=image/resize,m_fill,w_100,h_100/quality,q_80"});
    EXPECT_EQ(queriesOf(server, "/seed/10002/200"), QStringList{""});

    AppAvatar::setImageLoader({});
    qunsetenv("VONTU_OSS_PUBLIC_DOMAIN");
}

}  // namespace
}  // namespace vontu
