#include "placeholder_pictures.h"

#include "support/dev_server_fixture.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using vontu::test::DevServerFixture;
using vontu::test::httpGet;

// The placeholder service answers a PNG of the asked size that depends on the seed alone, so the
// same user always gets the same picture and two users tell apart.
TEST(PlaceholderPictures, SeededPngOfTheAskedSize) {
    DevServerFixture server;
    const auto alice = httpGet(QUrl(server.url("/seed/10001/200")));
    ASSERT_EQ(alice.status, 200);
    EXPECT_EQ(alice.headers.value("content-type"), "image/png");
    const QImage picture = QImage::fromData(alice.body, "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(200, 200));
    EXPECT_EQ(httpGet(QUrl(server.url("/seed/10001/200"))).body, alice.body);
    EXPECT_NE(httpGet(QUrl(server.url("/seed/10002/200"))).body, alice.body);
    EXPECT_EQ(QImage::fromData(httpGet(QUrl(server.url("/seed/10001/48"))).body).size(), QSize(48, 48));
}

// What the service refuses, with the server's error form.
TEST(PlaceholderPictures, Refusals) {
    DevServerFixture server;
    struct Case {
        const char* path;
        int status;
    } cases[] = {
        {"/seed/10001/0", 400}, {"/seed/10001/5000", 400}, {"/seed/10001/abc", 400},
        {"/seed/10001", 404},   {"/seed//200", 404},       {"/seed/a/b/200", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = httpGet(QUrl(server.url(QString::fromLatin1(c.path))));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.json().contains("message"));
        EXPECT_TRUE(reply.json().contains("code"));
    }
}

}  // namespace
