/*
 * Encrypts and decrypts media with AES-256-GCM, in memory or from file to file. A blob is the
 * header (magic, version, key id length, key id, nonce), then the body, then the tag; the media id
 * is mixed in as associated data and is not stored. GcmPass does the cipher work: set up once, fed
 * in pieces, finished with the tag. The file versions run on a worker thread, which returns errors
 * as values that the awaiting coroutine throws again. Decryption reads the header first, because
 * the key id in it selects the key.
 */
#include "media/media_blob_codec.h"

#include "media/crypto_library.h"
#include "media/media_key_service.h"
#include "platform/build_settings.h"

#include <QCoroFuture>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace vontu {

namespace {

// The array carries a closing zero, so headerBytes() appends kMagicBytes characters rather than
// the whole array.
constexpr char kMagic[] = "VTE1";
constexpr char kVersion = 1;
constexpr int kFixedHeadBytes = 6;  // magic, version, key id length
constexpr int kMaxHeaderBytes = kFixedHeadBytes + MediaBlobCodec::kMaxKeyIdBytes + MediaBlobCodec::kNonceBytes;

[[noreturn]] void fail(MediaBlobErrorKind kind, const QString& message) {
    throw MediaBlobError(kind, message);
}

bool isAscii(const QByteArray& bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

QString strictAscii(const QByteArray& bytes, const char* what) {
    if (!isAscii(bytes)) fail(MediaBlobErrorKind::format, QStringLiteral("%1 is not ASCII").arg(QLatin1String(what)));
    return QString::fromLatin1(bytes);
}

// The characters are tested before toLatin1(), which cannot represent every one of them and could
// let different ids end up as the same bytes. The size limit matters because headerBytes() stores
// the length in a single byte.
QByteArray keyIdBytes(const QString& keyId) {
    for (const QChar c : keyId)
        if (c.unicode() > 0x7F) fail(MediaBlobErrorKind::encoding, QStringLiteral("key id is not ASCII"));
    const QByteArray bytes = keyId.toLatin1();
    if (bytes.size() > MediaBlobCodec::kMaxKeyIdBytes)
        fail(MediaBlobErrorKind::argument,
             QStringLiteral("key id of %1 bytes does not fit the blob header (at most %2)")
                 .arg(bytes.size())
                 .arg(MediaBlobCodec::kMaxKeyIdBytes));
    return bytes;
}

// OpenSSL takes the key as a bare pointer without a length and reads 32 bytes from it, so a
// shorter array must be stopped here.
void checkKey(const QByteArray& key) {
    if (key.size() != MediaBlobCodec::kKeyBytes)
        fail(MediaBlobErrorKind::argument,
             QStringLiteral("AES-256-GCM needs a 32-byte key, got %1 bytes").arg(key.size()));
}

// The cipher library, opened at the first blob (crypto_library.h).
const CryptoFunctions& crypto() {
    QString error;
    const CryptoFunctions* functions = cryptoFunctions(&error);
    if (!functions) fail(MediaBlobErrorKind::io, QStringLiteral("the cipher library cannot be opened: ") + error);
    return *functions;
}

// GCM loses its protection if a nonce repeats under one key, so each encryption draws a new one.
// The buffer starts uninitialised, which makes the test for 1, OpenSSL's success value, necessary
// before it is used.
QByteArray freshNonce() {
    QByteArray nonce(MediaBlobCodec::kNonceBytes, Qt::Uninitialized);
    if (crypto().RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1)
        fail(MediaBlobErrorKind::io, QStringLiteral("the random source gave no nonce"));
    return nonce;
}

QByteArray headerBytes(const QByteArray& keyId, const QByteArray& nonce) {
    QByteArray head;
    head.reserve(kFixedHeadBytes + keyId.size() + nonce.size());
    head.append(kMagic, MediaBlobCodec::kMagicBytes);
    head.append(kVersion);
    head.append(static_cast<char>(keyId.size()));
    head.append(keyId);
    head.append(nonce);
    return head;
}

// Reads the head from its first bytes; totalLength is the length of the whole blob, which the
// length checks are made against.
EncryptedBlobHeader parsePrefix(const QByteArray& prefix, qint64 totalLength) {
    if (totalLength < kFixedHeadBytes) fail(MediaBlobErrorKind::format, QStringLiteral("Blob too short"));
    EncryptedBlobHeader header;
    header.magic = strictAscii(prefix.left(MediaBlobCodec::kMagicBytes), "magic");
    // Read through unsigned char, because a plain char may be signed and would turn a length of
    // 200 into -56.
    const int n = static_cast<unsigned char>(prefix.at(5));
    // 18 is the 6 fixed bytes plus 12 for the nonce: with a key id of 8 bytes the blob needs at
    // least 26 bytes, and its body starts at offset 26. The magic is returned as read, for the
    // caller to compare.
    if (totalLength < n + 18) fail(MediaBlobErrorKind::format, QStringLiteral("Blob too short for header"));
    header.keyId = strictAscii(prefix.mid(kFixedHeadBytes, n), "key id");
    header.nonce = prefix.mid(kFixedHeadBytes + n, MediaBlobCodec::kNonceBytes);
    header.bodyOffset = 18 + n;
    return header;
}

// One AES-256-GCM pass over a stream: the associated data first, then the body in pieces of any
// size, then the tag (made when encrypting, checked when decrypting).
class GcmPass {
public:
    // _c is declared before _ctx, so the function table is ready when the context is created from
    // it.
    GcmPass(bool encrypting, const QByteArray& key, const QByteArray& nonce, const QByteArray& aad)
        : _c(crypto()), _ctx(_c.EVP_CIPHER_CTX_new(), Free{_c.EVP_CIPHER_CTX_free}) {
        checkKey(key);
        if (!_ctx) fail(MediaBlobErrorKind::io, QStringLiteral("cannot create the cipher"));
        const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
        const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
        // The order is fixed: choose the cipher, set the nonce length, then give the key and the
        // nonce, which are read according to those settings. The associated data goes in through
        // an update without an output buffer and must precede the body. Once ok is 0, the
        // remaining calls are skipped.
        int ok = _c.EVP_CipherInit_ex(_ctx.get(), _c.EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypting ? 1 : 0);
        ok = ok && _c.EVP_CIPHER_CTX_ctrl(_ctx.get(), EVP_CTRL_GCM_SET_IVLEN, MediaBlobCodec::kNonceBytes, nullptr);
        ok = ok && _c.EVP_CipherInit_ex(_ctx.get(), nullptr, nullptr, k, iv, encrypting ? 1 : 0);
        int unused = 0;
        ok = ok && _c.EVP_CipherUpdate(_ctx.get(), nullptr, &unused, reinterpret_cast<const unsigned char*>(aad.constData()),
                                    static_cast<int>(aad.size()));
        if (!ok) fail(MediaBlobErrorKind::io, QStringLiteral("cannot set up AES-256-GCM"));
    }

    // out must hold len bytes (GCM writes exactly what it reads).
    void update(const char* in, qint64 len, char* out) {
        int written = 0;
        if (len == 0) return;
        if (_c.EVP_CipherUpdate(_ctx.get(), reinterpret_cast<unsigned char*>(out), &written,
                             reinterpret_cast<const unsigned char*>(in), static_cast<int>(len)) != 1 ||
            written != len)
            fail(MediaBlobErrorKind::io, QStringLiteral("AES-256-GCM update failed"));
    }

    // In GCM the final step adds no bytes, so rest is just the buffer the call asks for. The tag
    // can be fetched only after that step, hence the order.
    QByteArray finishEncrypting() {
        unsigned char rest[16];
        int written = 0;
        if (_c.EVP_CipherFinal_ex(_ctx.get(), rest, &written) != 1)
            fail(MediaBlobErrorKind::io, QStringLiteral("AES-256-GCM final step failed"));
        QByteArray tag(MediaBlobCodec::kTagBytes, Qt::Uninitialized);
        if (_c.EVP_CIPHER_CTX_ctrl(_ctx.get(), EVP_CTRL_GCM_GET_TAG, MediaBlobCodec::kTagBytes, tag.data()) != 1)
            fail(MediaBlobErrorKind::io, QStringLiteral("AES-256-GCM gave no tag"));
        return tag;
    }

    // The expected tag must be set before the final step, which does the comparison. Whatever
    // update() has put out earlier is unverified until this returns. The tag is taken by value
    // because the control call wants a writable pointer.
    void finishDecrypting(QByteArray tag) {
        unsigned char rest[16];
        int written = 0;
        if (_c.EVP_CIPHER_CTX_ctrl(_ctx.get(), EVP_CTRL_GCM_SET_TAG, MediaBlobCodec::kTagBytes, tag.data()) != 1 ||
            _c.EVP_CipherFinal_ex(_ctx.get(), rest, &written) != 1)
            fail(MediaBlobErrorKind::authentication,
                 QStringLiteral("authentication failed: the blob's tag does not verify"));
    }

private:
    struct Free {
        // The free function is known only at run time, from the opened library, so the deleter
        // carries its pointer.
        void (*free)(EVP_CIPHER_CTX*);
        void operator()(EVP_CIPHER_CTX* ctx) const { free(ctx); }
    };
    const CryptoFunctions& _c;
    std::unique_ptr<EVP_CIPHER_CTX, Free> _ctx;
};

// What a worker hands back: nothing but values.
struct WorkerOutcome {
    qint64 length = 0;
    std::optional<MediaBlobErrorKind> errorKind;
    QString error;

    void rethrow() const {
        if (errorKind) throw MediaBlobError(*errorKind, error);
    }
};

// The first handler keeps the kind of a MediaBlobError; other standard exceptions, such as the
// bad_alloc from ChunkBuffers, become io errors. After a failure length stays 0.
template <typename F>
WorkerOutcome captured(F&& work) {
    WorkerOutcome outcome;
    try {
        outcome.length = work();
    } catch (const MediaBlobError& e) {
        outcome.errorKind = e.kind();
        outcome.error = QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        outcome.errorKind = MediaBlobErrorKind::io;
        outcome.error = QString::fromStdString(e.what());
    }
    return outcome;
}

void openForReading(QFile& file) {
    if (!file.open(QIODevice::ReadOnly))
        fail(MediaBlobErrorKind::io, QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
}

void openForWriting(QSaveFile& file) {
    if (!file.open(QIODevice::WriteOnly))
        fail(MediaBlobErrorKind::io, QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    // Decrypted media are nobody else's business on a shared machine.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void writeAll(QFileDevice& file, const char* data, qint64 len) {
    if (file.write(data, len) != len)
        fail(MediaBlobErrorKind::io, QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

// The target gets its new content here; a save file destroyed without a commit leaves an existing
// target as it was.
void commit(QSaveFile& file) {
    if (!file.commit())
        fail(MediaBlobErrorKind::io, QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

// The read and the sealed halves of one chunk, each starting on a page. The kernel copies file
// pages into and out of these buffers, and those copies lose about a third of their speed when a
// buffer starts off a 32-byte boundary, as malloc's 16-byte alignment may leave it.
class ChunkBuffers {
public:
    // Each half is rounded up to whole pages: 5000 bytes become 8192, so 16384 are allocated and
    // sealed() starts at 8192. aligned_alloc wants a size that is a multiple of the alignment, and
    // the minimum of 1 avoids asking for zero bytes. _half must stay declared before _data, whose
    // size depends on it.
    explicit ChunkBuffers(qint64 chunkBytes)
        : _half(roundUp(std::max<qint64>(chunkBytes, 1))),
          _data(static_cast<char*>(std::aligned_alloc(kPageBytes, static_cast<size_t>(2 * _half)))) {
        if (!_data) throw std::bad_alloc();
    }
    char* in() { return _data.get(); }
    char* sealed() { return _data.get() + _half; }

private:
    static constexpr qint64 kPageBytes = 4096;
    static qint64 roundUp(qint64 bytes) { return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes; }
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    qint64 _half;
    std::unique_ptr<char, Free> _data;
};

// Streams [from, from + length) of source through the pass into out, one chunk at a time. The
// lead (a blob's header) goes out in the first chunk's write, which then carries that much less
// body, so that every later write starts on a page of the output file.
void streamThrough(QFile& source, qint64 length, GcmPass& pass, QFileDevice& out, const QByteArray& lead = {}) {
    const qint64 leadBytes = lead.size();
    ChunkBuffers buffers(std::min(length + leadBytes, MediaBlobCodec::kChunkBytes));
    if (leadBytes > 0) std::memcpy(buffers.sealed(), lead.constData(), static_cast<size_t>(leadBytes));
    qint64 ahead = leadBytes;
    qint64 left = length;
    while (left > 0) {
        // With a 26-byte lead and a chunk size of C, the first round reads C - 26 bytes and writes
        // C; ahead is then 0 and later rounds read up to C. The source must already stand at the
        // first byte to read.
        const qint64 want = std::min(left, MediaBlobCodec::kChunkBytes - ahead);
        const qint64 got = source.read(buffers.in(), want);
        // The length was fixed beforehand, so fewer bytes mean a read error or a file that has
        // shrunk, and either ends the pass.
        if (got != want)
            fail(MediaBlobErrorKind::io, QStringLiteral("cannot read %1: %2").arg(source.fileName(), source.errorString()));
        pass.update(buffers.in(), got, buffers.sealed() + ahead);
        writeAll(out, buffers.sealed(), ahead + got);
        ahead = 0;
        left -= got;
    }
    // ahead is still set here only when length is 0: an empty source still gets its header
    // written.
    if (ahead > 0) writeAll(out, buffers.sealed(), ahead);
}

qint64 encryptFileNow(const QString& sourcePath, const QString& blobPath, const QByteArray& aad, const QByteArray& key,
                      const QByteArray& keyId) {
    checkKey(key);
    QFile source(sourcePath);
    openForReading(source);
    const qint64 length = source.size();
    const QByteArray nonce = freshNonce();
    GcmPass pass(true, key, nonce, aad);
    // A blob is read back once for its upload and then deleted: it takes its name only once whole,
    // but is not synced to disk (a save file's commit syncs, which on a large video costs more
    // than reading and encrypting it). The temporary file is 0600 from its creation.
    QTemporaryFile out(blobPath + QStringLiteral(".part.XXXXXX"));
    if (!out.open()) fail(MediaBlobErrorKind::io, QStringLiteral("cannot write %1: %2").arg(blobPath, out.errorString()));
    streamThrough(source, length, pass, out, headerBytes(keyId, nonce));
    const QByteArray tag = pass.finishEncrypting();
    writeAll(out, tag.constData(), tag.size());
    const QString partPath = out.fileName();
    out.close();
    // close() flushes what is buffered, so the error is checked after it. On POSIX systems
    // std::rename replaces an existing blob, where QFile::rename would refuse.
    if (out.error() != QFileDevice::NoError ||
        std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(blobPath).constData()) != 0)
        fail(MediaBlobErrorKind::io, QStringLiteral("cannot write %1").arg(blobPath));
    // Until this point a throw lets the temporary file delete itself; after the rename the blob
    // has to stay.
    out.setAutoRemove(false);
    return length;
}

qint64 decryptFileNow(const QString& blobPath, const QString& plainPath, const QByteArray& aad, const QByteArray& key,
                      const EncryptedBlobHeader& header) {
    QFile source(blobPath);
    openForReading(source);
    const qint64 total = source.size();
    // With a 26-byte header and a 16-byte tag, a file of 1042 bytes has a body of 1000. Zero is a
    // valid body length; a negative one means that the tag does not fit.
    const qint64 bodyLength = total - MediaBlobCodec::kTagBytes - header.bodyOffset;
    if (bodyLength < 0) fail(MediaBlobErrorKind::format, QStringLiteral("Blob too short for tag"));
    QByteArray tag(MediaBlobCodec::kTagBytes, Qt::Uninitialized);
    // The tag is fetched from the end first, since streamThrough() stops just short of it; the
    // second seek then puts the source at the start of the body, where streamThrough() begins to
    // read.
    if (!source.seek(total - MediaBlobCodec::kTagBytes) || source.read(tag.data(), tag.size()) != tag.size() ||
        !source.seek(header.bodyOffset))
        fail(MediaBlobErrorKind::io, QStringLiteral("cannot read %1: %2").arg(blobPath, source.errorString()));
    GcmPass pass(false, key, header.nonce, aad);
    QSaveFile out(plainPath);
    openForWriting(out);
    // Unverified plaintext goes only to the temporary name; QSaveFile drops it unless committed.
    streamThrough(source, bodyLength, pass, out);
    // Verification comes before the commit: a wrong tag throws, and plainPath does not receive the
    // data.
    pass.finishDecrypting(tag);
    commit(out);
    return bodyLength;
}

WorkerOutcome encryptOnWorker(QString sourcePath, QString blobPath, QByteArray aad, QByteArray key, QByteArray keyId) {
    WorkerOutcome outcome = captured([&] { return encryptFileNow(sourcePath, blobPath, aad, key, keyId); });
    // captured() returns failures as values, so this line is also reached after a failed pass, and
    // by now the pass and its cipher context are destroyed.
    MediaBlobCodec::releaseThreadState();
    return outcome;
}

WorkerOutcome decryptOnWorker(QString blobPath, QString plainPath, QByteArray aad, QByteArray key,
                              EncryptedBlobHeader header) {
    WorkerOutcome outcome = captured([&] { return decryptFileNow(blobPath, plainPath, aad, key, header); });
    MediaBlobCodec::releaseThreadState();
    return outcome;
}

}  // namespace

// Frees what OpenSSL keeps for the calling thread, so it has to run on the thread that did the
// cipher work. It does nothing when the library has not been opened.
void MediaBlobCodec::releaseThreadState() {
    if (const CryptoFunctions* c = openedCryptoFunctions()) c->OPENSSL_thread_stop();
}

MediaBlobCodec& MediaBlobCodec::instance() {
    static MediaBlobCodec codec;
    return codec;
}

// Encryption and decryption must use the same media id: a blob presented under another id fails
// its tag check.
QByteArray MediaBlobCodec::associatedData(const QString& mediaId) {
    return build::mediaAadPrefix() + mediaId.toUtf8();
}

QByteArray MediaBlobCodec::encrypt(const QByteArray& plaintext, const QString& mediaId, const QByteArray& key,
                                   const QString& keyId) {
    const QByteArray id = keyIdBytes(keyId);
    checkKey(key);
    const QByteArray nonce = freshNonce();
    GcmPass pass(true, key, nonce, associatedData(mediaId));
    QByteArray blob = headerBytes(id, nonce);
    // The blob grows by the body's size first, so the cipher writes straight behind the header.
    // data() is taken after the resize, because that may move the buffer.
    const qsizetype bodyOffset = blob.size();
    blob.resize(bodyOffset + plaintext.size());
    pass.update(plaintext.constData(), plaintext.size(), blob.data() + bodyOffset);
    blob.append(pass.finishEncrypting());
    return blob;
}

EncryptedBlobHeader MediaBlobCodec::parseHeader(const QByteArray& blob) {
    return parsePrefix(blob, blob.size());
}

// blob and mediaId are by-value parameters, so they survive the wait for the key. No plaintext is
// returned until finishDecrypting() has accepted the tag.
QCoro::Task<QByteArray> MediaBlobCodec::decrypt(QByteArray blob, QString mediaId) {
    const EncryptedBlobHeader header = parseHeader(blob);
    if (header.magic != QLatin1String(kMagic))
        fail(MediaBlobErrorKind::format, QStringLiteral("Not VTE1 blob: ") + header.magic);
    const auto key = co_await MediaKeyService::instance().keyFor(header.keyId);
    if (!key) fail(MediaBlobErrorKind::unknownKey, QStringLiteral("Unknown keyId: ") + header.keyId);
    const qsizetype tagStart = blob.size() - kTagBytes;
    if (tagStart < header.bodyOffset) fail(MediaBlobErrorKind::format, QStringLiteral("Blob too short for tag"));
    GcmPass pass(false, key->bytes, header.nonce, associatedData(mediaId));
    QByteArray plaintext(tagStart - header.bodyOffset, Qt::Uninitialized);
    pass.update(blob.constData() + header.bodyOffset, plaintext.size(), plaintext.data());
    pass.finishDecrypting(blob.mid(tagStart));
    co_return plaintext;
}

QCoro::Task<qint64> MediaBlobCodec::encryptFile(QString sourcePath, QString blobPath, QString mediaId, QByteArray key,
                                                QString keyId) {
    const QByteArray id = keyIdBytes(keyId);
    checkKey(key);
    // Building from pointer and size copies the bytes; a plain copy of the QByteArray would share
    // one buffer with the caller's.
    const QByteArray keyCopy(key.constData(), key.size());
    const QByteArray aad = associatedData(mediaId);
    // Plain function and arguments: the worker shares nothing with this frame.
    const WorkerOutcome outcome = co_await QtConcurrent::run(&encryptOnWorker, sourcePath, blobPath, aad, keyCopy, id);
    outcome.rethrow();
    co_return outcome.length;
}

QCoro::Task<> MediaBlobCodec::decryptFile(QString blobPath, QString plainPath, QString mediaId) {
    EncryptedBlobHeader header;
    {
        QFile file(blobPath);
        openForReading(file);
        // A short read of the head at most: the rest stays on disk for the worker.
        header = parsePrefix(file.read(kMaxHeaderBytes), file.size());
    }
    // parsePrefix() accepts any ASCII magic, so the format is settled here, before a key is asked
    // for.
    if (header.magic != QLatin1String(kMagic))
        fail(MediaBlobErrorKind::format, QStringLiteral("Not VTE1 blob: ") + header.magic);
    const auto key = co_await MediaKeyService::instance().keyFor(header.keyId);
    if (!key) fail(MediaBlobErrorKind::unknownKey, QStringLiteral("Unknown keyId: ") + header.keyId);
    const QByteArray keyCopy(key->bytes.constData(), key->bytes.size());
    const QByteArray aad = associatedData(mediaId);
    // The parsed header travels with the job, so the worker knows the nonce and the body offset
    // without parsing again.
    const WorkerOutcome outcome = co_await QtConcurrent::run(&decryptOnWorker, blobPath, plainPath, aad, keyCopy, header);
    outcome.rethrow();
}

}  // namespace vontu
