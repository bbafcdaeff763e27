/*
 * Opens libcrypto at run time and fills a table of function pointers, once per process.
 * cryptoFunctions() triggers the load and publishes the table through an atomic pointer, which
 * openedCryptoFunctions() reads without ever loading.
 */
#include "media/crypto_library.h"

#include <dlfcn.h>

#include <atomic>

namespace vontu {

namespace {

struct Loaded {
    CryptoFunctions table;
    QString error;  // empty once the library is open and every function found
};

std::atomic<const CryptoFunctions*> gOpened{nullptr};

Loaded load() {
    Loaded loaded;
    // The handle stays open for the life of the process.
    void* handle = dlopen(VONTU_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.error = QString::fromLocal8Bit(dlerror());
        return loaded;
    }
    CryptoFunctions& t = loaded.table;
// Looks up one function by its own name and leaves load() at the first one not found, with the
// error naming it.
#define VONTU_CRYPTO_RESOLVE(fn)                                                                        \
    t.fn = reinterpret_cast<decltype(t.fn)>(dlsym(handle, #fn));                                         \
    if (!t.fn) {                                                                                          \
        loaded.error = QStringLiteral("%1 lacks %2").arg(QLatin1String(VONTU_CRYPTO_LIBRARY), QLatin1String(#fn)); \
        return loaded;                                                                                    \
    }
    VONTU_CRYPTO_FUNCTIONS(VONTU_CRYPTO_RESOLVE)
#undef VONTU_CRYPTO_RESOLVE
    return loaded;
}

// The static is initialised once even when threads race for it. A failed load is kept as well, so
// it is not tried again.
const Loaded& loaded() {
    static const Loaded once = load();
    return once;
}

}  // namespace

const CryptoFunctions* cryptoFunctions(QString* error) {
    const Loaded& l = loaded();
    if (!l.error.isEmpty()) {
        if (error) *error = l.error;
        return nullptr;
    }
    // Pairs with the acquire load below: a thread that sees the pointer also sees the filled
    // table.
    gOpened.store(&l.table, std::memory_order_release);
    return &l.table;
}

const CryptoFunctions* openedCryptoFunctions() {
    return gOpened.load(std::memory_order_acquire);
}

}  // namespace vontu
