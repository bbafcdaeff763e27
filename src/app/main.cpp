#include "app/bootstrap.h"
#include "app/error_hook_install.h"
#include "app/startup_wiring.h"

int main(int argc, char* argv[]) {
    vontu::VontuApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vontu"));
    vontu::installToolkitErrorHooks();

    // The entry runs on the event loop; the process goes on after it has ended.
    vontu::runEntry(QApplication::arguments(), vontu::makeStartupHooks());
    return QApplication::exec();
}
