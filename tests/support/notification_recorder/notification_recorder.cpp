/*
 * Answers the desktop notification calls on D-Bus in place of a real service and keeps a JSON
 * record of each Notify for the tests to read. Programs come in through the NotificationRecorder
 * slots; RecorderControl reads the records and has signals sent back through invoke() and close(),
 * which meet in emitSignal(). With a delay set, GetCapabilities and Notify turn off the automatic
 * reply and send their own from a timer, while the record itself is made at once.
 */
#include "notification_recorder.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <chrono>

namespace vontu::test {

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A value may still sit in a QDBusVariant wrapper, which the JSON conversion does not look into.
// The wrapper is taken off first, so that a wrapped 2 is recorded as the number 2.
QJsonValue plain(const QVariant& value) {
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        return QJsonValue::fromVariant(value.value<QDBusVariant>().variant());
    return QJsonValue::fromVariant(value);
}

}  // namespace

NotificationRecorder::NotificationRecorder(QStringList capabilities, int replyDelayMs, QObject* parent)
    : QObject(parent), _capabilities(std::move(capabilities)), _replyDelayMs(replyDelayMs) {}

// The connection and the reply are copied into the timer's call because QDBusContext describes a
// call only while its slot runs. The timer is bound to this object, so nothing is sent once the
// recorder is gone.
void NotificationRecorder::replyLater(const QDBusMessage& reply) {
    QDBusConnection connection = QDBusContext::connection();
    QTimer::singleShot(_replyDelayMs, this, [connection, reply]() mutable { connection.send(reply); });
}

QStringList NotificationRecorder::GetCapabilities() {
    if (_replyDelayMs > 0) {
        // From here on the empty list returned below is not sent; the caller gets only the reply
        // from replyLater().
        setDelayedReply(true);
        replyLater(message().createReply(QVariant(_capabilities)));
        return {};
    }
    return _capabilities;
}

QString NotificationRecorder::GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
    vendor = QStringLiteral("vontu-tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("notification-recorder");
}

uint NotificationRecorder::Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                                  const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
    const uint id = _nextId++;
    // When the call came in, on the machine's monotonic clock (the same in every process), so that
    // a benchmark can set it against when it saw the message go out.
    const qint64 atUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Who asked: several programs on one bus are told apart by their process.
    const QDBusReply<uint> callerPid = connection().interface()->servicePid(message().service());
    QJsonObject hintObject;
    for (auto it = hints.cbegin(); it != hints.cend(); ++it) hintObject.insert(it.key(), plain(it.value()));
    // A caller whose process cannot be looked up, for example because it has already left the bus,
    // is recorded with pid 0.
    _records.append(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(id)},
                                {QStringLiteral("appName"), appName},
                                {QStringLiteral("replacesId"), static_cast<qint64>(replacesId)},
                                {QStringLiteral("appIcon"), appIcon},
                                {QStringLiteral("summary"), summary},
                                {QStringLiteral("body"), body},
                                {QStringLiteral("actions"), QJsonArray::fromStringList(actions)},
                                {QStringLiteral("hints"), hintObject},
                                {QStringLiteral("expireTimeout"), expireTimeout},
                                {QStringLiteral("pid"), callerPid.isValid() ? static_cast<qint64>(callerPid.value()) : 0},
                                {QStringLiteral("atUs"), atUs}});
    if (_replyDelayMs > 0) {
        setDelayedReply(true);
        replyLater(message().createReply(QVariant::fromValue(id)));
        // Not sent either: the real id travels in the delayed reply.
        return 0;
    }
    return id;
}

void NotificationRecorder::CloseNotification(uint id) {
    // In the notification specification reason 3 means closed by a call to CloseNotification.
    close(id, 3);
}

void NotificationRecorder::invoke(uint id, const QString& actionKey) {
    emitSignal(QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), actionKey});
}

void NotificationRecorder::close(uint id, uint reason) {
    emitSignal(QStringLiteral("NotificationClosed"), {QVariant::fromValue(id), QVariant::fromValue(reason)});
}

void NotificationRecorder::emitSignal(const QString& name, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal.setArguments(arguments);
    // Signals also go out with no call in progress, so the shared session connection is used, the
    // one main.cpp registers the service name on.
    QDBusConnection::sessionBus().send(signal);
}

QString RecorderControl::Records() {
    return QString::fromUtf8(QJsonDocument(_recorder->records()).toJson(QJsonDocument::Compact));
}

int RecorderControl::Count() {
    return static_cast<int>(_recorder->records().size());
}

}  // namespace vontu::test
