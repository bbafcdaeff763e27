/*
 * Gives tests a D-Bus daemon of their own and a separate process that records notifications. Both
 * children announce themselves with one line on standard output, the daemon its address and the
 * recorder "ready", which readLine() waits for. The recorder finds its bus through the
 * environment, while _control reaches the same bus from the test to read records and trigger
 * actions. Failures to start do not throw: they show as an empty address or a recorder that is not
 * ready.
 */
#include "support/notification_bus.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QUuid>

namespace vontu::test {

namespace {

constexpr int kStartLimitMs = 10000;

// Waits for a whole line, as output can arrive in pieces. Returns an empty array when the time is
// up or the process ends without having written one.
QByteArray readLine(QProcess& process, int limitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) return {};
        process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    return process.readLine().trimmed();
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
    _daemon.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the daemon stays the child that QProcess started, so terminate() reaches
    // it.
    _daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                          QStringLiteral("--print-address=1")});
    _daemon.setProcessChannelMode(QProcess::SeparateChannels);
    _daemon.start();
    if (!_daemon.waitForStarted(kStartLimitMs)) return;
    _address = QString::fromUtf8(readLine(_daemon, kStartLimitMs));
}

PrivateSessionBus::~PrivateSessionBus() {
    // Qt keeps named connections in a table of the whole process until they are disconnected by
    // name, so they are dropped before their daemon ends.
    for (const QString& name : _names) QDBusConnection::disconnectFromBus(name);
    if (_daemon.state() != QProcess::NotRunning) {
        _daemon.terminate();
        if (!_daemon.waitForFinished(3000)) _daemon.kill();
        _daemon.waitForFinished(3000);
    }
}

QDBusConnection PrivateSessionBus::connect(const QString& name) const {
    // connectToBus() hands back an existing connection when the name is taken, so the random part
    // keeps two calls, or two buses, from sharing one.
    const QString unique = name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
    const_cast<PrivateSessionBus*>(this)->_names.append(unique);
    return QDBusConnection::connectToBus(_address, unique);
}

NotificationRecorderProcess::NotificationRecorderProcess(const PrivateSessionBus& bus, Options options)
    : _process(std::make_unique<QProcess>()), _control(bus.connect(QStringLiteral("recorder-control"))) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    start(env, options);
}

NotificationRecorderProcess::NotificationRecorderProcess(Options options)
    : _process(std::make_unique<QProcess>()), _control(QDBusConnection::sessionBus()) {
    start(QProcessEnvironment::systemEnvironment(), options);
}

void NotificationRecorderProcess::start(const QProcessEnvironment& env, const Options& options) {
    _process->setProcessEnvironment(env);
    _process->setProgram(QStringLiteral(VONTU_NOTIFICATION_RECORDER));
    _process->setArguments({QStringLiteral("--capabilities"), options.capabilities.join(QLatin1Char(',')),
                            QStringLiteral("--delay-ms"), QString::number(options.replyDelayMs)});
    // Standard error goes on to the test's own output; standard output stays readable here for the
    // "ready" line.
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process->start();
    if (!_process->waitForStarted(kStartLimitMs)) return;
    _ready = readLine(*_process, kStartLimitMs) == "ready";
}

NotificationRecorderProcess::~NotificationRecorderProcess() {
    stop();
}

// A failed or late call gives an empty array too, so it looks the same as having no records.
QJsonArray NotificationRecorderProcess::records() {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/recorder"),
                                                       QStringLiteral("org.vontu.NotificationRecorder"), QStringLiteral("Records"));
    const QDBusMessage reply = _control.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return QJsonDocument::fromJson(reply.arguments().first().toString().toUtf8()).array();
}

void NotificationRecorderProcess::invoke(uint id, const QString& actionKey) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/recorder"),
                                                       QStringLiteral("org.vontu.NotificationRecorder"), QStringLiteral("Invoke"));
    call << id << actionKey;
    // Blocks until the recorder answers or 5 seconds pass; the reply is dropped, so a failure goes
    // unreported.
    _control.call(call, QDBus::Block, 5000);
}

void NotificationRecorderProcess::close(uint id, uint reason) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/recorder"),
                                                       QStringLiteral("org.vontu.NotificationRecorder"), QStringLiteral("Close"));
    call << id << reason;
    _control.call(call, QDBus::Block, 5000);
}

// Asks the process to end, and kills it if it is still there after 3 seconds. A second call, such
// as the destructor's after an explicit stop, returns at once.
void NotificationRecorderProcess::stop() {
    if (!_process || _process->state() == QProcess::NotRunning) return;
    _process->terminate();
    if (!_process->waitForFinished(3000)) _process->kill();
    _process->waitForFinished(3000);
    _ready = false;
}

}  // namespace vontu::test
