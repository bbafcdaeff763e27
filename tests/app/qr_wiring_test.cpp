/*
 * Runs gallery picture recognition against a test server with three inputs: a sealed QR picture, a
 * media proxy address and a sealed picture with a tampered tag. The server seals the pictures and
 * also supplies the key set, which the key service must accept before the first recognition. The
 * services and hooks used are shared by the whole process, so the test resets them on both sides
 * of its run.
 */
#include "app/startup_wiring.h"

#include "accounts/secure_storage.h"
#include "contacts/qr_recognition.h"
#include "media/media_key_service.h"
#include "net/api_client.h"
#include "platform/secret_store.h"
#include "platform/standard_folders.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/qr_pictures.h"
#include "support/run_task.h"
#include "support/session_token.h"
#include "support/temp_home.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using Outcome = QrRecognition::Outcome;

// Once the start-up wiring ran, a gallery picture that only exists encrypted on the server is
// fetched, decrypted and searched for its code; an address of the media proxy is refused before
// any request; a blob that fails its check ends as a decryption failure.
TEST(QrWiring, EncryptedGalleryPicturesAreDecryptedBeforeTheSearch) {
    test::TempHome home;
    test::DevServerFixture server;
    StandardFolders::resetForTests();
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    SecureStorage::instance().resetForTests();
    MediaKeyService::instance().resetForTests();
    // The reset comes before the base URL and the token are set, so that it cannot undo them.
    ApiClient::instance().resetForTests();
    ApiClient::instance().setBaseUrl(server.httpBase());
    ApiClient::instance().setToken(test::sessionToken(server, "alice", "alice-pass-1"));
    // The key set is read over HTTP and handed straight to the service, so the test needs no push
    // connection.
    const QJsonObject set = test::httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject();
    runTask(MediaKeyService::instance().acceptPush(set.toVariantMap()));
    wireQrTexts();

    // Has the server encrypt and store a QR picture under objectKey, and returns the map that
    // describes the encrypted blob to the recogniser. The URL and endpoint come from the server's
    // answer, the key and id from the caller.
    auto seal = [&](const QString& objectKey, const QString& mediaId, bool tamper) {
        QJsonObject body{{"objectKey", objectKey},
                         {"mediaId", mediaId},
                         {"dataB64", QString::fromLatin1(test::pngBytes(test::qrPicture("https://vontu.example/u/10002")).toBase64())}};
        if (tamper) body.insert("tamper", "tag");
        const auto r = test::httpRequest("POST", server.url("/__test/media/encrypt"), QJsonDocument(body).toJson());
        // EXPECT and not ASSERT: the lambda returns a value, and a fatal check can only return
        // from a void function.
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        const QJsonObject data = r.json().value("data").toObject();
        return QVariantMap{{"v", 1},
                           {"mediaId", mediaId},
                           {"cipherUrl", data.value("url").toString()},
                           {"ossKey", objectKey},
                           {"ossEndpoint", data.value("ossEndpoint").toString()}};
    };

    // No plain address is passed, so the picture can be reached only through the sealed map.
    const auto found = runTask(QrRecognition::recognizeGalleryItem({}, false, seal("media/qr.bin", "m-qr", false), "png"));
    EXPECT_EQ(found.outcome, Outcome::text);
    EXPECT_EQ(found.text, "https://vontu.example/u/10002");

    const auto proxied = runTask(QrRecognition::recognizeGalleryItem(server.url("/api/media/proxy/m-qr"), false, {}, "png"));
    EXPECT_EQ(proxied.outcome, Outcome::proxyRefused);
    // The outcome alone would not show whether a request had gone out first, so the server's count
    // is checked as well.
    EXPECT_EQ(test::requestCount(server, "/api/media/proxy/m-qr"), 0);

    // Same picture and same call as the first case, under its own key and id; only the tampering
    // accounts for the different outcome.
    const auto broken = runTask(QrRecognition::recognizeGalleryItem({}, false, seal("media/bad.bin", "m-bad", true), "png"));
    EXPECT_EQ(broken.outcome, Outcome::decryptFailed);

    // The checks above do not end the test when they fail, so this clean-up still runs and later
    // tests do not inherit the hooks.
    QrRecognition::setDecryptor({});
    QrRecognition::setProxyTest({});
    MediaKeyService::instance().resetForTests();
    ApiClient::instance().resetForTests();
    SecretStore::setInstance(nullptr);
    StandardFolders::resetForTests();
}

}  // namespace
}  // namespace vontu
