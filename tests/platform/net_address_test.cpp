#include "platform/net_address.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Plain http and ws may reach this machine only: the host must parse as a loopback address (or
// be "localhost"); names built to look like one, and every other host, are remote.
TEST(NetAddressTest, OnlyLoopbackMayBeCleartext) {
    const struct {
        const char* url;
        bool remoteCleartext;
    } cases[] = {
        {"http://127.0.0.1:8080/api", false},
        {"ws://127.8.9.10/v3", false},
        {"http://[::1]:9000/", false},
        {"ws://LOCALHOST:1/v3", false},
        {"http://127.0.evil.com/", true},
        {"ws://127.0.0.1.evil.com/v3", true},
        {"http://10.0.0.1/", true},
        {"ws://[::ffff:8.8.8.8]/v3", true},
        {"http://example.com/", true},
        {"https://example.com/", false},
        {"wss://example.com/v3", false},
        {"HTTP://example.com/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isRemoteCleartext(QUrl(QString::fromLatin1(c.url))), c.remoteCleartext) << c.url;
    EXPECT_TRUE(isLoopbackHost(QStringLiteral("[::1]")));
    EXPECT_FALSE(isLoopbackHost(QStringLiteral("127.0.evil.com")));
    EXPECT_FALSE(isLoopbackHost(QString()));
}

}  // namespace
}  // namespace vontu
