/*
 * Pins down the sealed media blob: four magic bytes, a version byte, a key id length byte, the key
 * id, a 12-byte nonce, the encrypted body and a 16-byte tag. The tests seal, damage and open blobs
 * through a byte form and a file form, which must agree, and the last one trades blobs with a test
 * server. Decryption looks its key up in the shared key service by the id in the header, so keys
 * must be loaded before a blob is opened; encryption is handed its key and id directly.
 */
#include "media/media_blob_codec.h"

#include "accounts/secure_storage.h"
#include "media/media_key_service.h"
#include "net/api_client.h"
#include "platform/secret_store.h"
#include "support/dev_server_fixture.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace vontu {
namespace {

using test::runTask;

// Both keys have the 32 bytes the writer accepts; one of 31 is refused further down.
const QByteArray kKey(32, '\x11');
const QByteArray kOtherKey(32, '\x22');

// Builds a key push in the shape the key service is given: the current key's id beside a list of
// ids with their keys in base64. Nothing here checks that current is in the list, so the caller
// has to name one it passes.
QVariantMap keySet(const QString& current, const QList<std::pair<QString, QByteArray>>& keys) {
    QVariantList list;
    for (const auto& [id, bytes] : keys) list << QVariantMap{{"keyId", id}, {"keyB64", QString::fromLatin1(bytes.toBase64())}};
    return {{"currentKeyId", current}, {"keys", list}};
}

class MediaBlobCodecTest : public ::testing::Test {
protected:
    // The in-memory store goes in first, so it is already in place when the services are reset and
    // the keys arrive. Most blobs here carry the id k1; k2 is held beside it, so the right key has
    // to be picked by id.
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        MediaKeyService::instance().resetForTests();
        ApiClient::instance().resetForTests();
        runTask(MediaKeyService::instance().acceptPush(keySet("k1", {{"k1", kKey}, {"k2", kOtherKey}})));
    }
    // The services are singletons that outlive a test, so keys left in them would still be known
    // to the next one.
    void TearDown() override {
        MediaKeyService::instance().resetForTests();
        ApiClient::instance().resetForTests();
        SecretStore::setInstance(nullptr);
    }

    // WriteOnly truncates, so a name can be used again, as case.blob is for each table row. The
    // file is closed when f goes out of scope, so the bytes are written out before the caller uses
    // the path.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // A file that cannot be opened reads as an empty array, the same as an empty file; where the
    // difference matters, existence or size has to be checked separately.
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Decrypts through both forms; they must agree on the plaintext or on the error text.
    struct Outcome {
        // Set on success only. It is optional because empty plaintext is a valid answer and must
        // stay distinct from a failure, which fills error and kind instead.
        std::optional<QByteArray> plain;
        QString error;
        std::optional<MediaBlobErrorKind> kind;
    };
    Outcome decryptBoth(const QByteArray& blob, const QString& mediaId) {
        Outcome bytes;
        try {
            bytes.plain = runTask(MediaBlobCodec::instance().decrypt(blob, mediaId));
        } catch (const MediaBlobError& e) {
            bytes.error = QString::fromStdString(e.what());
            bytes.kind = e.kind();
        }
        const QString blobPath = write(QStringLiteral("case.blob"), blob);
        const QString plainPath = home.filePath(QStringLiteral("case.plain"));
        // The path is shared by all cases: plaintext from an earlier one would look like something
        // left behind by this decryption if it fails.
        QFile::remove(plainPath);
        Outcome file;
        try {
            runTask(MediaBlobCodec::instance().decryptFile(blobPath, plainPath, mediaId));
            file.plain = read(plainPath);
        } catch (const MediaBlobError& e) {
            file.error = QString::fromStdString(e.what());
            file.kind = e.kind();
            // The file form works in chunks and the tag comes last, so a failed check can follow
            // after plaintext has been produced. None of it may remain under the target name.
            EXPECT_FALSE(QFileInfo::exists(plainPath)) << "a failed decryption left " << plainPath.toStdString();
        }
        EXPECT_EQ(bytes.plain, file.plain);
        EXPECT_EQ(bytes.error, file.error);
        EXPECT_EQ(bytes.kind, file.kind);
        return bytes;
    }

    test::TempHome home;
};

// Makes a header with no body or tag, for blobs that encrypt() does not produce. With the key id
// "kx" it has 4 + 1 + 1 + 2 + 12 = 20 bytes. The nonce can be fixed because such a blob is turned
// down before its nonce matters. The id must stay within 255 bytes to fit its length byte.
QByteArray head(const char* magic, char version, const QByteArray& keyId) {
    QByteArray b(magic, 4);
    b += version;
    b += static_cast<char>(keyId.size());
    b += keyId;
    b += QByteArray(12, '\x05');
    return b;
}

// The reader's answers to every kind of damaged or unusual blob, in the order the checks run: the
// same in the byte form (thumbnails) and the streaming file form (full media).
TEST_F(MediaBlobCodecTest, ReaderTable) {
    const QByteArray good = MediaBlobCodec::encrypt("picture bytes", "media-A", kKey, "k1");
    // Offset 4 is the version byte. The table expects this blob to open, so the version is neither
    // compared nor covered by the tag.
    QByteArray version7 = good;
    version7[4] = 7;
    // The last byte belongs to the tag, so flipping one bit there leaves header and body whole and
    // only the verification fails.
    QByteArray flipped = good;
    flipped[flipped.size() - 1] = static_cast<char>(flipped.at(flipped.size() - 1) ^ 0x40);
    QByteArray vte2 = good;
    vte2[3] = '2';
    QByteArray highMagic = good;
    highMagic[0] = static_cast<char>(0xC3);
    // The explicit length keeps the closing zero byte, which is the key id length; read as a C
    // string the blob would have only five bytes.
    QByteArray sixZero("VTE1\x01\x00", 6);
    struct Case {
        const char* name;
        QByteArray blob;
        QString mediaId;
        std::optional<QByteArray> plain;
        QString error;
        std::optional<MediaBlobErrorKind> kind;
    };
    // Five bytes miss the six that come before the key id. Six pass that check, but even with an
    // empty id the header needs 18, nonce included. The last two rows have a 20-byte header
    // followed by 3 bytes, where a tag takes 16.
    const std::vector<Case> cases = {
        {"5 bytes", QByteArray("VTE1\x01", 5), "m", std::nullopt, "Blob too short", MediaBlobErrorKind::format},
        {"6 bytes, no key id", sixZero, "m", std::nullopt, "Blob too short for header", MediaBlobErrorKind::format},
        {"magic not ASCII", highMagic, "media-A", std::nullopt, "magic is not ASCII", MediaBlobErrorKind::format},
        {"VTE2", vte2, "media-A", std::nullopt, "Not VTE1 blob: VTE2", MediaBlobErrorKind::format},
        {"any version byte", version7, "media-A", QByteArray("picture bytes"), "", std::nullopt},
        {"right media id", good, "media-A", QByteArray("picture bytes"), "", std::nullopt},
        {"media id A read as B", good, "media-B", std::nullopt, "authentication failed: the blob's tag does not verify",
         MediaBlobErrorKind::authentication},
        {"flipped tag byte", flipped, "media-A", std::nullopt, "authentication failed: the blob's tag does not verify",
         MediaBlobErrorKind::authentication},
        // The key lookup comes before the tag room: a missing key is named first.
        {"no tag room, no key", head("VTE1", 1, "kx") + "abc", "m", std::nullopt, "Unknown keyId: kx",
         MediaBlobErrorKind::unknownKey},
        {"no tag room, key held", head("VTE1", 1, "k1") + "abc", "m", std::nullopt, "Blob too short for tag",
         MediaBlobErrorKind::format},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = decryptBoth(c.blob, c.mediaId);
        EXPECT_EQ(got.plain, c.plain);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.kind, c.kind);
    }
}

// Empty media still make a whole blob of 34 + n bytes that opens to nothing.
TEST_F(MediaBlobCodecTest, EmptyPlaintext) {
    const QByteArray blob = MediaBlobCodec::encrypt({}, "m", kKey, "k1");
    // 34 is 4 + 1 + 1 + 12 + 16 for magic, version, id length, nonce and tag; n is the length of
    // the key id, 2 for "k1", which makes 36.
    EXPECT_EQ(blob.size(), 34 + 2);
    const Outcome got = decryptBoth(blob, "m");
    ASSERT_TRUE(got.plain.has_value()) << got.error.toStdString();
    EXPECT_TRUE(got.plain->isEmpty());

    const QString source = write("empty.src", {});
    const QString blobPath = home.filePath("empty.blob");
    // The answer is the number of plaintext bytes, not the size of the blob: 0 here, although the
    // file has 36 bytes.
    EXPECT_EQ(runTask(MediaBlobCodec::encryptFile(source, blobPath, "m", kKey, "k1")), 0);
    EXPECT_EQ(QFileInfo(blobPath).size(), 36);
}

// The writer refuses what the reader could not take back, in both forms, and leaves no blob.
TEST_F(MediaBlobCodecTest, WriterRefusals) {
    struct Case {
        const char* name;
        QByteArray key;
        QString keyId;
        MediaBlobErrorKind kind;
    };
    // The id's length is stored in one byte: 256 would wrap to 0, and a reader would then take the
    // id's first bytes for the nonce.
    const std::vector<Case> cases = {
        {"31-byte key", QByteArray(31, 'k'), "k1", MediaBlobErrorKind::argument},
        {"256-byte key id", kKey, QString(256, 'i'), MediaBlobErrorKind::argument},
        {"key id not ASCII", kKey, QStringLiteral("密钥"), MediaBlobErrorKind::encoding},
    };
    const QString source = write("plain.src", "some media");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            MediaBlobCodec::encrypt("some media", "m", c.key, c.keyId);
            // Reached only when encrypt() returned instead of throwing.
            ADD_FAILURE() << "byte form wrote a blob";
        } catch (const MediaBlobError& e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
        const QString blobPath = home.filePath("refused.blob");
        try {
            runTask(MediaBlobCodec::encryptFile(source, blobPath, "m", c.key, c.keyId));
            ADD_FAILURE() << "file form wrote a blob";
        } catch (const MediaBlobError& e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
        EXPECT_FALSE(QFileInfo::exists(blobPath));
    }
    // 255 bytes still fit the length byte.
    const QByteArray longest = MediaBlobCodec::encrypt("x", "m", kKey, QString(255, 'i'));
    // The length byte is 0xFF here and has to be read as unsigned; as a signed char it would be
    // -1.
    EXPECT_EQ(MediaBlobCodec::parseHeader(longest).keyId, QString(255, 'i'));
}

// A fresh nonce per blob: the same media under the same key never gives the same bytes.
TEST_F(MediaBlobCodecTest, TwoEncryptionsDiffer) {
    const QByteArray a = MediaBlobCodec::encrypt("same", "m", kKey, "k1");
    const QByteArray b = MediaBlobCodec::encrypt("same", "m", kKey, "k1");
    EXPECT_NE(a, b);
    // Shows that the nonce itself changed. With the same key, media id and plaintext, a repeated
    // nonce would repeat the whole blob.
    EXPECT_NE(MediaBlobCodec::parseHeader(a).nonce, MediaBlobCodec::parseHeader(b).nonce);

    const QString source = write("same.src", "same");
    runTask(MediaBlobCodec::encryptFile(source, home.filePath("a.blob"), "m", kKey, "k1"));
    runTask(MediaBlobCodec::encryptFile(source, home.filePath("b.blob"), "m", kKey, "k1"));
    EXPECT_NE(read(home.filePath("a.blob")), read(home.filePath("b.blob")));
}

// The file forms work in chunks: media larger than one chunk, not a multiple of it, come back
// byte for byte, the byte form opens the file form's blob, and both outputs are private.
TEST_F(MediaBlobCodecTest, FileFormsAcrossChunks) {
    // Two full chunks and a rest of 12345 bytes, so the loop also has to finish on a short chunk.
    QByteArray media(static_cast<qsizetype>(MediaBlobCodec::kChunkBytes * 2 + 12345), Qt::Uninitialized);
    for (qsizetype i = 0; i < media.size(); ++i) media[i] = static_cast<char>((i * 131) >> 3);
    const QString source = write("video.src", media);
    const QString blobPath = home.filePath("video.blob");
    EXPECT_EQ(runTask(MediaBlobCodec::encryptFile(source, blobPath, "vid", kKey, "k1")), media.size());
    // The byte form opens the file form's blob in one call, so the chunks leave no marks of their
    // own in it: there is one header and one tag for the whole media.
    EXPECT_EQ(runTask(MediaBlobCodec::instance().decrypt(read(blobPath), "vid")), media);
    const QString plainPath = home.filePath("video.out");
    runTask(MediaBlobCodec::instance().decryptFile(blobPath, plainPath, "vid"));
    EXPECT_EQ(read(plainPath), media);
    for (const QString& path : {blobPath, plainPath}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits of st_mode. 0600 lets the owner read and write and
        // gives group and others nothing.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
    }
}

// The header shares the first chunk's write with the body: media that end just before, at and just
// after the first chunk's edge lose, repeat or misplace no byte there.
TEST_F(MediaBlobCodecTest, FileFormAtTheFirstChunksEdge) {
    const qint64 headerBytes = 18 + 2;  // key id "k1"
    for (const qint64 delta : {-1, 0, 1}) {
        // Header and media together come to one byte less than a chunk, exactly a chunk, and one
        // byte more, which spills into a second chunk.
        const qint64 length = MediaBlobCodec::kChunkBytes - headerBytes + delta;
        SCOPED_TRACE(length);
        QByteArray media(static_cast<qsizetype>(length), Qt::Uninitialized);
        // Neighbouring bytes differ by the factor 7, and the shifted term changes every 512 bytes:
        // offset 0 gives 0, while offset 512 gives 1 although the low byte of 512 * 7 is 0. A slip
        // by either distance therefore shows.
        for (qsizetype i = 0; i < media.size(); ++i) media[i] = static_cast<char>((i * 7) ^ (i >> 9));
        const QString source = write("edge.src", media);
        const QString blobPath = home.filePath("edge.blob");
        EXPECT_EQ(runTask(MediaBlobCodec::encryptFile(source, blobPath, "edge", kKey, "k1")), length);
        const QByteArray blob = read(blobPath);
        // Of the 36 extra bytes 20 are the header and 16 the tag, so a byte lost or repeated at
        // the edge would already change the size.
        EXPECT_EQ(blob.size(), 34 + 2 + length);
        EXPECT_EQ(runTask(MediaBlobCodec::instance().decrypt(blob, "edge")), media);
    }
}

// The client's blobs open in the test server's own coder and the server's in the client, so the
// layout and the associated data are the ones every client shares.
TEST_F(MediaBlobCodecTest, OpensWithTheServersCoder) {
    test::DevServerFixture server;
    // The server seals with its own keys, so its key set goes into the client's key service before
    // either side opens a blob of the other.
    const QJsonObject set = test::httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject();
    runTask(MediaKeyService::instance().acceptPush(set.toVariantMap()));
    const QString keyId = set.value("currentKeyId").toString();
    // An empty key means the id is not held, and encrypting with it could only be refused.
    ASSERT_FALSE(MediaKeyService::instance().key(keyId).isEmpty());

    const QByteArray media = "媒体 bytes of the client";
    const QByteArray blob = MediaBlobCodec::encrypt(media, "mid-1", MediaKeyService::instance().key(keyId), keyId);
    auto opened = test::httpRequest("POST", server.url("/__test/media/decrypt"),
                                    QJsonDocument(QJsonObject{{"blobB64", QString::fromLatin1(blob.toBase64())},
                                                              {"mediaId", "mid-1"}})
                                        .toJson());
    ASSERT_EQ(opened.status, 200) << opened.body.toStdString();
    EXPECT_EQ(QByteArray::fromBase64(opened.json().value("data").toObject().value("plainB64").toString().toLatin1()), media);
    // The same blob under another media id must fail on the server too. The id is not stored in
    // the blob but takes part in the tag check, so the caller has to supply the right one.
    opened = test::httpRequest("POST", server.url("/__test/media/decrypt"),
                               QJsonDocument(QJsonObject{{"blobB64", QString::fromLatin1(blob.toBase64())},
                                                         {"mediaId", "mid-2"}})
                                   .toJson());
    EXPECT_EQ(opened.status, 422);

    const QByteArray serverMedia = "bytes the server sealed";
    // The server seals the bytes and answers with a URL, from which the blob is then fetched as
    // raw bytes rather than taken from the JSON reply.
    const auto sealed = test::httpRequest(
        "POST", server.url("/__test/media/encrypt"),
        QJsonDocument(QJsonObject{{"objectKey", "media/x.bin"},
                                  {"mediaId", "mid-3"},
                                  {"dataB64", QString::fromLatin1(serverMedia.toBase64())}})
            .toJson());
    ASSERT_EQ(sealed.status, 200) << sealed.body.toStdString();
    const auto fetched = test::httpGet(sealed.json().value("data").toObject().value("url").toString());
    ASSERT_EQ(fetched.status, 200);
    // No key is passed: decrypt() takes the key id from the header the server wrote and finds the
    // key in the set accepted above.
    EXPECT_EQ(runTask(MediaBlobCodec::instance().decrypt(fetched.body, "mid-3")), serverMedia);
}

}  // namespace
}  // namespace vontu
