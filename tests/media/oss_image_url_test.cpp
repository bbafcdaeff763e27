/*
 * Checks ossResizedImageUrl against a table of addresses and expected results, with the storage
 * domain supplied through an environment variable that the test sets, blanks and finally removes.
 */
#include "media/oss_image_url.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Only addresses of the storage service's domain without a processing query get the resize
// query; everything else must come back untouched, or pictures of other hosts would break.
TEST(OssImageUrl, AddsResizeQueryOnlyToStorageAddresses) {
    // Must be set before the first call, since the table's storage addresses count as such only
    // under this domain.
    qputenv("VONTU_OSS_PUBLIC_DOMAIN", "oss.example.test");
    struct Case {
        const char* name;
        QString address;
        int size;
        QString expected;
    };
    // The suffix for size 100, which fills both width and height; the size 200 row spells out its
    // own, with w_200,h_200.
    const QString resize100 = "?x-oss-process=image/resize,m_fill,w_100,h_100/quality,q_80";
    const Case cases[] = {
        {"empty", "", 100, ""},
        {"storage, default size", "https://oss.example.test/a/b.png", 100, "https://oss.example.test/a/b.png" + resize100},
        {"storage, size 200", "https://oss.example.test/a.jpg", 200,
         "https://oss.example.test/a.jpg?x-oss-process=image/resize,m_fill,w_200,h_200/quality,q_80"},
        {"plain http storage", "http://oss.example.test/a.jpg", 100, "http://oss.example.test/a.jpg" + resize100},
        {"other host", "https://cdn.other.test/a.png", 200, "https://cdn.other.test/a.png"},
        {"already processed", "https://oss.example.test/a.png?x-oss-process=image/resize,w_10", 100,
         "https://oss.example.test/a.png?x-oss-process=image/resize,w_10"},
        {"existing query keeps the question mark form", "https://oss.example.test/a.png?v=2", 100,
         "https://oss.example.test/a.png?v=2" + resize100},
        {"not a web address", "/home/u/a.png", 100, "/home/u/a.png"},
        {"domain only in a local path", "file:///oss.example.test/a.png", 100, "file:///oss.example.test/a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ossResizedImageUrl(c.address, c.size), c.expected);
    }
    // Leaves the size out, which pins the default at 100.
    EXPECT_EQ(ossResizedImageUrl("https://oss.example.test/x.png"), "https://oss.example.test/x.png" + resize100);

    // Without a domain nothing is a storage address.
    qputenv("VONTU_OSS_PUBLIC_DOMAIN", "");
    // The same address gained the query just above, so the domain has to be read afresh on each
    // call, not kept from the first.
    EXPECT_EQ(ossResizedImageUrl("https://oss.example.test/x.png"), "https://oss.example.test/x.png");
    // The environment belongs to the whole process, so a leftover value would reach tests that run
    // later.
    qunsetenv("VONTU_OSS_PUBLIC_DOMAIN");
}

}  // namespace
}  // namespace vontu
