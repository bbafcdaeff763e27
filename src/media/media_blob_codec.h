#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <stdexcept>

namespace vontu {

// Why a blob could not be written or read. The message text of each error is what callers log.
enum class MediaBlobErrorKind {
    format,          // too short, not ASCII, not "VTE1"
    unknownKey,      // no key for the blob's key id, also after asking the server
    authentication,  // the tag does not verify: wrong key, wrong media id or damaged data
    argument,        // a key that is not 32 bytes, a key id over 255 bytes
    encoding,        // a key id with a character outside 7-bit ASCII (writer)
    io,              // a file that cannot be read or written, a failing random source
};

class MediaBlobError : public std::runtime_error {
public:
    MediaBlobError(MediaBlobErrorKind kind, const QString& message)
        : std::runtime_error(message.toStdString()), _kind(kind) {}
    MediaBlobErrorKind kind() const { return _kind; }

private:
    MediaBlobErrorKind _kind;
};

// The parsed head of a blob. The version byte is not kept: readers accept any value there.
struct EncryptedBlobHeader {
    QString magic;
    QString keyId;
    QByteArray nonce;  // 12 bytes
    int bodyOffset = 0;
};

// The "VTE1" blob that carries encrypted media between clients:
//   "VTE1" | version 1 | n | key id (n ASCII bytes) | nonce (12) | ciphertext | tag (16)
// AES-256-GCM with the associated data build::mediaAadPrefix() + media id, so a blob copied under
// another media id does not open. The key never travels: the reader asks MediaKeyService for the
// key of the id in the header.
//
// The byte forms hold blob and plaintext whole (thumbnails). The file forms stream in 1 MiB chunks
// on a worker thread so that a 500 MiB video neither freezes the window nor doubles in memory;
// their output goes to a temporary name beside the target and takes the final name only once whole
// (decrypted files once the tag has verified and the data is on disk).
class MediaBlobCodec final {
public:
    static constexpr int kMagicBytes = 4;
    static constexpr int kNonceBytes = 12;
    static constexpr int kTagBytes = 16;
    static constexpr int kKeyBytes = 32;
    static constexpr int kMaxKeyIdBytes = 255;
    static constexpr qint64 kChunkBytes = 1024 * 1024;

    static MediaBlobCodec& instance();

    // Pure; any thread. Throws MediaBlobError (encoding, argument, io).
    // Frees what the cipher library keeps for the calling thread (its random generators, its error
    // queue). Workers call it as their job ends: a pool thread can outlive the library's own
    // clean-up at exit, and what it kept would then be lost.
    static void releaseThreadState();
    static QByteArray encrypt(const QByteArray& plaintext, const QString& mediaId, const QByteArray& key,
                              const QString& keyId);
    // Throws MediaBlobError (format).
    static EncryptedBlobHeader parseHeader(const QByteArray& blob);
    // The key lookup may ask the server; the AES work runs here, on the main loop.
    QCoro::Task<QByteArray> decrypt(QByteArray blob, QString mediaId);

    // Encrypts the file at sourcePath into a blob file at blobPath (written 0600) on a worker; the
    // key crosses as a copy. Yields the plaintext length.
    static QCoro::Task<qint64> encryptFile(QString sourcePath, QString blobPath, QString mediaId, QByteArray key,
                                           QString keyId);
    // Decrypts the blob file into plainPath (written 0600): the header and the key lookup on the main
    // loop, the AES work on a worker. The same errors in the same order as decrypt(); on any error
    // nothing is left under plainPath.
    QCoro::Task<> decryptFile(QString blobPath, QString plainPath, QString mediaId);

    // build::mediaAadPrefix() followed by the media id in UTF-8.
    static QByteArray associatedData(const QString& mediaId);

private:
    MediaBlobCodec() = default;
};

}  // namespace vontu
