#include "app/app_quit.h"
#include "app/bootstrap.h"
#include "app/error_hook_install.h"
#include "app/startup_wiring.h"
#include "platform/secret_store.h"

int main(int argc, char* argv[]) {
    vontu::VontuApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vontu"));
    vontu::installToolkitErrorHooks();
    vontu::quitOnTerminationSignals();
    // Programs started side by side by the end-to-end tests share one keyring; each keeps its
    // credentials under a service name of its own.
    if (const QString service = qEnvironmentVariable("VONTU_KEYRING_SERVICE"); !service.isEmpty())
        vontu::KeychainSecretStore::setServiceName(service);

    // The entry runs on the event loop; the process goes on after it has ended.
    vontu::runEntry(QApplication::arguments(), vontu::makeStartupHooks());
    return QApplication::exec();
}
