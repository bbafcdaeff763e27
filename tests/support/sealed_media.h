#pragma once

// Encrypted media on the test server for the tests of views and players: the server's media
// keys in the client's key service, and blobs the server seals and stores. Header only: the
// test support library links none of the client's media code.

#include "accounts/secure_storage.h"
#include "media/media_download_service.h"
#include "media/media_key_service.h"
#include "net/api_client.h"
#include "platform/secret_store.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/session_token.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace vontu::test {

// Signs alice in for the key requests and installs the server's current keys.
inline void useServerMediaKeys(DevServerFixture& server) {
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    SecureStorage::instance().resetForTests();
    MediaKeyService::instance().resetForTests();
    ApiClient::instance().resetForTests();
    ApiClient::instance().setBaseUrl(server.httpBase());
    ApiClient::instance().setToken(sessionToken(server, "alice", "alice-pass-1"));
    const QJsonObject set = httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject();
    runTask(MediaKeyService::instance().acceptPush(set.toVariantMap()));
}

inline void dropServerMediaKeys() {
    MediaKeyService::instance().resetForTests();
    ApiClient::instance().resetForTests();
    SecretStore::setInstance(nullptr);
}

// The bytes sealed by the server into the "VTE1" blob under objectKey; the encrypted map of a
// message that points at it (with "ext" when given).
inline QVariantMap sealOnServer(DevServerFixture& server, const QString& objectKey, const QString& mediaId,
                                const QByteArray& bytes, const QString& ext = {}) {
    QJsonObject body{{"objectKey", objectKey}, {"mediaId", mediaId}, {"dataB64", QString::fromLatin1(bytes.toBase64())}};
    const auto r = httpRequest("POST", server.url("/__test/media/encrypt"), QJsonDocument(body).toJson());
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonObject data = r.json().value("data").toObject();
    QVariantMap encrypted{{"v", 1},
                          {"mediaId", mediaId},
                          {"cipherUrl", data.value("url").toString()},
                          {"ossKey", objectKey},
                          {"ossEndpoint", data.value("ossEndpoint").toString()}};
    if (!ext.isEmpty()) encrypted.insert("ext", ext);
    return encrypted;
}

// Downloads still running hold timers of a test's clock: they end before it goes.
inline void drainMediaDownloads() {
    runUntil([] { return MediaDownloadService::instance().inFlightCount() == 0; }, 60000);
    processEventsFor(300);
}

}  // namespace vontu::test
