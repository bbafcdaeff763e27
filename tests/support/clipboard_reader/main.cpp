// Prints the text on the clipboard of the X display it is started on (DISPLAY), as UTF-8, and
// exits: 0 with the text, 1 when the display cannot be opened. End-to-end tests read what the
// program under test copied through it, as another application on the desktop would.

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    // The owner answers the request through the event loop of both sides: read once it runs.
    QTimer::singleShot(0, &app, [] {
        const QByteArray text = QGuiApplication::clipboard()->text(QClipboard::Clipboard).toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return app.exec();
}
