#include "app/app_quit.h"
#include "app/bootstrap.h"
#include "app/deep_link_channel.h"
#include "app/error_hook_install.h"
#include "app/start_preparation.h"
#include "app/startup_wiring.h"
#include "platform/secret_store.h"

// The allocator's options (jemalloc reads them at its first allocation; the sanitizer build has its
// own allocator and ignores them). Two arenas instead of four per core: a dozen threads run from the
// start (the bus's, the keyring's, the store's and the log's workers, the thread pool), and each one
// in an arena of its own kept its own slabs and tables, 0.8 MB at the first frame. Every thread still
// allocates and frees through a cache of its own.
extern "C" {
const char* malloc_conf = "narenas:2";
}

int main(int argc, char* argv[]) {
    // The video players render with contexts of their own whose textures the windows draw.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    vontu::VontuApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vontu"));
    vontu::installToolkitErrorHooks();
    vontu::quitOnTerminationSignals();
    // Programs started side by side by the end-to-end tests share one keyring; each keeps its
    // credentials under a service name of its own.
    if (const QString service = qEnvironmentVariable("VONTU_KEYRING_SERVICE"); !service.isEmpty())
        vontu::KeychainSecretStore::setServiceName(service);

    // A start with a link while the program runs gives the link to the running program and ends.
    auto& links = vontu::DeepLinkChannel::instance();
    if (links.startForProcess(QApplication::arguments())) return 0;
    // The keyring's set-up and the fonts the login page needs run beside the start's first steps.
    vontu::prepareStartInBackground();

    // The entry runs on the event loop; the process goes on after it has ended.
    vontu::runEntry(QApplication::arguments(), vontu::makeStartupHooks());
    const int status = QApplication::exec();
    links.close();
    return status;
}
