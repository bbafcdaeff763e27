#include "app/main_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vontu"));

    vontu::MainWindow window;
    window.show();
    return QApplication::exec();
}
