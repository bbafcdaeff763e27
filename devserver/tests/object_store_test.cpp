#include "object_store.h"

#include <gtest/gtest.h>

namespace {

// Keys are plain relative paths; anything that could reach outside the storage folder is refused.
TEST(ObjectStore, KeyValidation) {
    struct Case {
        const char* key;
        bool valid;
    } cases[] = {
        {"debug_log/abc.tar.gz", true}, {"media/2026/12/x-y_z.bin", true}, {"", false},
        {"../etc/passwd", false},       {"a/../b", false},                 {"/abs", false},
        {"a//b", false},                {"a/./b", false},                  {"sp ace", false},
        {"x.content-type", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devserver::ObjectStore::isValidKey(QString::fromUtf8(c.key)), c.valid) << c.key;
    }
}

}  // namespace
