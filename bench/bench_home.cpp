#include "bench_home.h"

#include "platform/connectivity.h"
#include "platform/secret_store.h"

#include <QtGlobal>

#include <memory>

namespace vontu::bench {

void useHomeOf(const QString& folder) {
    qputenv("HOME", folder.toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (folder + QStringLiteral("/.cache")).toUtf8());
}

void useTestPlatform() {
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    Connectivity::instance().ignoreSystemForTests();
}

}  // namespace vontu::bench
