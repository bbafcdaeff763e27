#pragma once

// OpenSSL's libcrypto for the AES-256-GCM of media blobs, opened by its versioned name at the
// first blob instead of linked: linked, it loads and is relocated at every start of the program,
// before its first frame, which encrypts nothing. (The TLS back end opens the same library for
// the first connection.)
//
// The table is filled once, on whichever thread asks first; its functions are then usable from
// any thread, as the linked functions were.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QString>

namespace vontu {

#define VONTU_CRYPTO_FUNCTIONS(X) \
    X(EVP_CIPHER_CTX_ctrl)        \
    X(EVP_CIPHER_CTX_free)        \
    X(EVP_CIPHER_CTX_new)         \
    X(EVP_CipherFinal_ex)         \
    X(EVP_CipherInit_ex)          \
    X(EVP_CipherUpdate)           \
    X(EVP_aes_256_gcm)            \
    X(OPENSSL_thread_stop)        \
    X(RAND_bytes)

struct CryptoFunctions {
#define VONTU_CRYPTO_SLOT(fn) decltype(&::fn) fn = nullptr;
    VONTU_CRYPTO_FUNCTIONS(VONTU_CRYPTO_SLOT)
#undef VONTU_CRYPTO_SLOT
};

// Opens the library at the first call (later calls answer at once). nullptr when it is missing or
// lacks a function; error then says which.
const CryptoFunctions* cryptoFunctions(QString* error = nullptr);

// The table when the library was opened already, else nullptr (never opens it): what a thread
// frees at its end exists only once the library has been used.
const CryptoFunctions* openedCryptoFunctions();

}  // namespace vontu
