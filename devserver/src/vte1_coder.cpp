/*
 * Packs media bytes into an AES-256-GCM blob and unpacks them again through OpenSSL's EVP calls.
 * The media id goes in as associated data, so sealing and opening must be given the same one. The
 * key id stands unencrypted in the head, so a caller can read it first and choose the key to open
 * with. Owning pointers hold the OpenSSL objects, so every early return frees them.
 */
#include "vte1_coder.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

#ifndef VONTU_MEDIA_AAD_PREFIX
#error "VONTU_MEDIA_AAD_PREFIX must come from the build"
#endif

namespace devserver::vte1 {

namespace {

constexpr int kIvLen = 12;
constexpr int kTagLen = 16;

using CipherPtr = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The fetched cipher is a reference the caller owns, hence the freeing pointer; it is null when no
// provider offers the algorithm, which both callers check.
CipherPtr fetchGcm() {
    return CipherPtr(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), &EVP_CIPHER_free);
}

// A view, not a copy: the array must outlive the pointer's use.
const unsigned char* u(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

}  // namespace

QByteArray associatedData(const QString& mediaId) {
    return QByteArray(VONTU_MEDIA_AAD_PREFIX) + mediaId.toUtf8();
}

QByteArray seal(const QByteArray& plaintext, const QString& mediaId, const QByteArray& key, const QString& keyId) {
    const QByteArray id = keyId.toLatin1();
    // The head stores the key id's length in one byte, hence the limit of 255.
    if (key.size() != 32 || id.size() > 255) return {};
    QByteArray iv(kIvLen, '\0');
    // A fresh random nonce for each blob: GCM loses its protection when a nonce repeats under the
    // same key.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kIvLen) != 1) return {};
    const CipherPtr cipher = fetchGcm();
    const CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!cipher || !ctx) return {};
    size_t ivLen = kIvLen;
    OSSL_PARAM ivParams[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &ivLen), OSSL_PARAM_construct_end()};
    if (EVP_EncryptInit_ex2(ctx.get(), cipher.get(), u(key), u(iv), ivParams) != 1) return {};
    const QByteArray aad = associatedData(mediaId);
    int n = 0;
    // A null output buffer marks the input as associated data, which has to go in before any
    // plaintext.
    if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, u(aad), static_cast<int>(aad.size())) != 1) return {};
    QByteArray body(plaintext.size() + 16, '\0');
    int len = 0;
    // Empty plaintext skips this step and still yields a valid blob, since the final call makes a
    // tag over the associated data alone.
    if (!plaintext.isEmpty() &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(body.data()), &len, u(plaintext),
                          static_cast<int>(plaintext.size())) != 1)
        return {};
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(body.data()) + len, &tail) != 1) return {};
    body.truncate(len + tail);
    QByteArray tag(kTagLen, '\0');
    OSSL_PARAM tagParams[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), kTagLen),
                              OSSL_PARAM_construct_end()};
    // The tag can be read only after the final call has finished it.
    if (EVP_CIPHER_CTX_get_params(ctx.get(), tagParams) != 1) return {};
    QByteArray out = QByteArrayLiteral("VTE1");
    out += char(1);
    // With key id "k1" and 5 bytes of plaintext the blob is 4 + 1 + 1 + 2 + 12 + 5 + 16 = 41
    // bytes.
    out += char(id.size());
    out += id + iv + body + tag;
    return out;
}

std::optional<QString> keyIdOf(const QByteArray& blob) {
    if (blob.size() < 6 || !blob.startsWith("VTE1")) return std::nullopt;
    // Read as unsigned, or a length above 127 would turn negative where char is signed.
    const int n = static_cast<quint8>(blob[5]);
    if (blob.size() < 6 + n + kIvLen) return std::nullopt;
    return QString::fromLatin1(blob.mid(6, n));
}

std::optional<QByteArray> open(const QByteArray& blob, const QString& mediaId, const QByteArray& key, QString* why) {
    auto refuse = [why](const char* text) -> std::optional<QByteArray> {
        if (why) *why = QString::fromLatin1(text);
        return std::nullopt;
    };
    // This check also proves that the length byte and the whole nonce lie inside the blob, which
    // the offsets below rely on.
    if (!keyIdOf(blob)) return refuse("not a whole VTE1 head");
    if (key.size() != 32) return refuse("key is not 32 bytes");
    const int n = static_cast<quint8>(blob[5]);
    const qsizetype ivAt = 6 + n;
    const qsizetype bodyAt = ivAt + kIvLen;
    // For the 41-byte blob with n = 2: nonce at 8, body at 20, body length 41 - 20 - 16 = 5. Zero
    // is valid and means empty plaintext; a negative length means the tag is cut short.
    const qsizetype bodyLen = blob.size() - bodyAt - kTagLen;
    if (bodyLen < 0) return refuse("no room for the tag");
    const QByteArray iv = blob.mid(ivAt, kIvLen);
    QByteArray tag = blob.right(kTagLen);
    const CipherPtr cipher = fetchGcm();
    const CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!cipher || !ctx) return refuse("no cipher");
    // No length parameter is needed here, as 12 bytes is GCM's default nonce length.
    if (EVP_DecryptInit_ex2(ctx.get(), cipher.get(), u(key), u(iv), nullptr) != 1) return refuse("cipher set-up failed");
    const QByteArray aad = associatedData(mediaId);
    int n2 = 0;
    if (EVP_DecryptUpdate(ctx.get(), nullptr, &n2, u(aad), static_cast<int>(aad.size())) != 1) return refuse("aad refused");
    QByteArray plain(bodyLen + 16, '\0');
    int len = 0;
    if (bodyLen > 0 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          reinterpret_cast<const unsigned char*>(blob.constData() + bodyAt), static_cast<int>(bodyLen)) != 1)
        return refuse("decryption failed");
    OSSL_PARAM tagParams[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), kTagLen),
                              OSSL_PARAM_construct_end()};
    if (EVP_CIPHER_CTX_set_params(ctx.get(), tagParams) != 1) return refuse("tag refused");
    int tail = 0;
    // The tag is compared only here, so the bytes in plain must not be handed out earlier. A wrong
    // key, another media id and altered bytes all end in this same refusal.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1)
        return refuse("tag does not verify");
    plain.truncate(len + tail);
    return plain;
}

}  // namespace devserver::vte1
