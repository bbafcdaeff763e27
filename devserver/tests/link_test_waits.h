#pragma once

// Waits of the link tests of the channel, remark, call and moments modules, over the raw client
// of raw_link_client.h.

#include "server_test_support.h"

namespace devserver::test {

// Authenticates the socket as the seed account.
inline void signIn(RawClient& client, DevServerFixture& server, const QString& user, const QString& password) {
    EXPECT_TRUE(client.authenticates(tokenOf(server, user, password))) << user.toStdString();
}

// The first frame of the type after the first skip frames, waiting for it.
inline QJsonObject waitForType(RawClient& client, const QString& type, size_t skip = 0) {
    auto find = [&]() -> const RawClient::Frame* {
        for (size_t i = skip; i < client.frames.size(); ++i)
            if (client.frames[i].message.value("type").toString() == type) return &client.frames[i];
        return nullptr;
    };
    EXPECT_TRUE(runUntil([&] { return find() != nullptr; }, 5000)) << type.toStdString();
    const RawClient::Frame* f = find();
    return f ? f->message : QJsonObject();
}

}  // namespace devserver::test
