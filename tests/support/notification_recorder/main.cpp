// notification_recorder [--capabilities a,b,c] [--delay-ms N]: owns the desktop notification
// service's name on the session bus and records what it is asked to show. Prints "ready" once
// the name is ours; exits 2 when another process has it.
#include "notification_recorder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption capabilities(QStringLiteral("capabilities"), QStringLiteral("Comma-separated capabilities."),
                                    QStringLiteral("list"), QStringLiteral("actions,body,body-markup"));
    QCommandLineOption delay(QStringLiteral("delay-ms"), QStringLiteral("Delay of every reply."), QStringLiteral("ms"),
                             QStringLiteral("0"));
    parser.addOptions({capabilities, delay});
    parser.process(app);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "notification_recorder: no session bus\n");
        return 2;
    }
    const QString list = parser.value(capabilities);
    auto* recorder = new vontu::test::NotificationRecorder(list.isEmpty() ? QStringList{} : list.split(QLatin1Char(',')),
                                                           parser.value(delay).toInt(), &app);
    auto* control = new vontu::test::RecorderControl(recorder);
    bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), recorder, QDBusConnection::ExportAllSlots);
    bus.registerObject(QStringLiteral("/recorder"), control, QDBusConnection::ExportAllSlots);
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification_recorder: the name is taken\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
