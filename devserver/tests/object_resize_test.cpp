#include "server_test_support.h"

#include "dev_server.h"
#include "object_store.h"
#include "server_context.h"

#include <QBuffer>
#include <QImage>

// See the CMake file: leak detection is off in this program only.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

namespace devserver::test {
namespace {

using vontu::test::httpRequest;

QByteArray encoded(QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Picture objects answer the storage's resize query like the real service: exact crops for
// m_fill, fitted copies (never enlarged) for m_lfit, PNG staying PNG; queries it cannot read and
// objects that are no pictures are refused with the error shape of every route.
TEST(ObjectResize, ResizesPictureObjects) {
    DevServerFixture server;
    auto& objects = *server.server().context().objects;
    ASSERT_TRUE(objects.put("p/wide.jpg", encoded(QSize(800, 400), "JPEG"), "image/jpeg"));
    ASSERT_TRUE(objects.put("p/small.png", encoded(QSize(50, 30), "PNG"), "image/png"));
    ASSERT_TRUE(objects.put("v/clip.mp4", QByteArray(100, 'x'), "video/mp4"));
    struct Case {
        const char* path;
        int status;
        QSize size;
        QByteArray type;
    } cases[] = {
        {"/oss/p/wide.jpg?x-oss-process=image/resize,m_fill,w_200,h_200/quality,q_80", 200, {200, 200}, "image/jpeg"},
        {"/oss/p/wide.jpg?x-oss-process=image/resize,m_lfit,w_400,h_400/quality,q_80", 200, {400, 200}, "image/jpeg"},
        {"/oss/p/small.png?x-oss-process=image/resize,m_lfit,w_400,h_400", 200, {50, 30}, "image/png"},
        {"/oss/p/small.png?x-oss-process=image/resize,m_fill,w_20,h_10", 200, {20, 10}, "image/png"},
        {"/oss/p/wide.jpg?x-oss-process=image/rotate,90", 400, {}, {}},
        {"/oss/p/wide.jpg?x-oss-process=image/resize,m_fill,w_0,h_10", 400, {}, {}},
        {"/oss/p/wide.jpg?x-oss-process=image/resize,m_fill,w_99999,h_10", 400, {}, {}},
        {"/oss/v/clip.mp4?x-oss-process=image/resize,m_fill,w_10,h_10", 400, {}, {}},
        {"/oss/p/none.jpg?x-oss-process=image/resize,m_fill,w_10,h_10", 404, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = httpRequest("GET", server.url(c.path));
        ASSERT_EQ(r.status, c.status) << r.body.toStdString();
        if (c.status != 200) {
            EXPECT_TRUE(r.json().contains("message"));
            EXPECT_TRUE(r.json().contains("code"));
            continue;
        }
        EXPECT_EQ(r.headers.value("content-type"), c.type);
        EXPECT_EQ(QImage::fromData(r.body).size(), c.size);
    }
    // Without the query the object comes as it is.
    EXPECT_EQ(httpRequest("GET", server.url("/oss/p/wide.jpg")).body, objects.get("p/wide.jpg"));
}

}  // namespace
}  // namespace devserver::test
