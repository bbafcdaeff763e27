#include "platform/async.h"
#include "settings/close_window_dialog.h"
#include "shell/app_theme.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/scale_service.h"
#include "shell/window_config.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vontu"));
    // The root view takes the window's size as the design size when it builds.
    vontu::ScaleService::instance().setDesignSize({1200, 800});
    vontu::AppTheme::install(vontu::AppTheme::light());

    static vontu::NavigatorKey appNavigatorKey;
    vontu::MainWindow* window = vontu::WindowConfig::mainWindow();
    window->setContent(new vontu::Navigator(nullptr, &appNavigatorKey));
    vontu::WindowConfig::setCloseDialogRunner(&vontu::CloseWindowDialog::ask);
    vontu::fireAndForget(vontu::WindowConfig::init(&appNavigatorKey), QStringLiteral("WindowConfig.init"));
    return QApplication::exec();
}
