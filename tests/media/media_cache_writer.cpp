// media_cache_writer BLOB TARGET MEDIA_ID KEY_ID KEY_B64: decrypts the blob into the target as
// the download cache does, for the test that kills a writer in the middle.

#include "accounts/secure_storage.h"
#include "media/media_blob_codec.h"
#include "media/media_key_service.h"
#include "platform/secret_store.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: media_cache_writer BLOB TARGET MEDIA_ID KEY_ID KEY_B64\n");
        return 2;
    }
    using namespace vontu;
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    test::runTask(MediaKeyService::instance().acceptPush(
        {{"currentKeyId", args[4]}, {"keys", QVariantList{QVariantMap{{"keyId", args[4]}, {"keyB64", args[5]}}}}}));
    try {
        test::runTask(MediaBlobCodec::instance().decryptFile(args[1], args[2], args[3]), 120000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
