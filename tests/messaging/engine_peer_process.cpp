/*
 * Runs one client engine as a child process and lets a test drive and observe it. Commands go to
 * the child's standard input as JSON lines, and its reports come back on standard output through a
 * byte buffer into an event list. That list is filled only when a caller asks for events, a count
 * or a wait, so nothing is collected in the background. The store is read separately, straight
 * from the child's database file, and start() must come before any command.
 */
#include "engine_peer_process.h"

#include "store/sql_connection.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>

#include <csignal>

namespace vontu::test {

EnginePeerProcess::EnginePeerProcess(QString userId, QString token, QString wsBase, QString folder)
    : _userId(std::move(userId)), _token(std::move(token)), _wsBase(std::move(wsBase)), _folder(std::move(folder)) {}

EnginePeerProcess::~EnginePeerProcess() {
    if (running()) kill();
}

void EnginePeerProcess::setProgram(const QString& name, const QStringList& extraArguments) {
    _program = name;
    _extraArguments = extraArguments;
}

// Replacing the QProcess drops output of an earlier run that was not yet read, while events
// already collected stay, so counts span restarts.
void EnginePeerProcess::start() {
    _process = std::make_unique<QProcess>();
    _process->setProgram(QCoreApplication::applicationDirPath() + QLatin1Char('/') + _program);
    _process->setArguments(QStringList{QStringLiteral("--ws"), _wsBase, QStringLiteral("--token"), _token, QStringLiteral("--user"),
                                       _userId, QStringLiteral("--store"), QDir(_folder).filePath(QStringLiteral("store"))} +
                           _extraArguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = QDir(_folder).filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    // A home of its own keeps the child's settings and caches apart from those of the test process
    // and of other peers.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    _process->setProcessEnvironment(env);
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process->start();
    _process->waitForStarted(10000);
}

bool EnginePeerProcess::running() const {
    return _process && _process->state() != QProcess::NotRunning;
}

void EnginePeerProcess::kill() {
    // Needed before the signal: processId() is 0 without a process, and kill(0, SIGKILL) would hit
    // the test's own process group.
    if (!running()) return;
    ::kill(static_cast<pid_t>(_process->processId()), SIGKILL);
    _process->waitForFinished(10000);
}

void EnginePeerProcess::quit() {
    if (!running()) return;
    command({{"cmd", "quit"}});
    if (!_process->waitForFinished(10000)) kill();
}

void EnginePeerProcess::command(const QJsonObject& command) {
    // Compact JSON escapes line breaks inside strings, so the appended newline is the only one and
    // ends the command.
    _process->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

void EnginePeerProcess::send(const QString& conversationId, const QString& content, const QString& clientMessageId) {
    QJsonObject c{{"cmd", "send"}, {"conversationId", conversationId}, {"content", content}};
    if (!clientMessageId.isEmpty()) c.insert(QStringLiteral("clientMessageId"), clientMessageId);
    command(c);
}

void EnginePeerProcess::readPoint(const QString& conversationId, qint64 seqId) {
    command({{"cmd", "readPoint"}, {"conversationId", conversationId}, {"seqId", seqId}});
}

void EnginePeerProcess::readOutput() {
    if (!_process) return;
    _buffer += _process->readAllStandardOutput();
    qsizetype end;
    // Output arrives in arbitrary pieces. With {"event":"started"} plus a newline and {"ev
    // buffered, end is 19, 20 bytes are removed, and {"ev waits for the next read.
    while ((end = _buffer.indexOf('\n')) >= 0) {
        const QJsonDocument doc = QJsonDocument::fromJson(_buffer.left(end));
        _buffer.remove(0, end + 1);
        if (doc.isObject()) _events.append(doc.object());
    }
}

const QList<QJsonObject>& EnginePeerProcess::events() {
    readOutput();
    return _events;
}

int EnginePeerProcess::count(const QString& event, const QString& type) {
    int n = 0;
    for (const QJsonObject& e : events())
        if (e.value("event").toString() == event && (type.isEmpty() || e.value("type").toString() == type)) ++n;
    return n;
}

// Output is read before each check, so pred sees fresh events.
bool EnginePeerProcess::waitFor(const std::function<bool()>& pred, int limitMs) {
    return runUntil([&] {
        readOutput();
        return pred();
    }, limitMs);
}

QString EnginePeerProcess::storeFile() const {
    return QDir(_folder).filePath(QStringLiteral("store/vontu_%1_v2.db").arg(_userId));
}

// An absent file, a failed read and a result without rows all give an empty list, which lets
// callers poll while the child is starting.
QList<QVariantMap> EnginePeerProcess::query(const QString& sql, const QVariantList& args) const {
    if (!QFile::exists(storeFile())) return {};
    try {
        // One connection for the whole test: a reader that comes and goes would, as the last
        // connection to close, checkpoint the file while the engine opens it.
        if (!_reader) {
            _reader = SqlConnection::open(storeFile());
            _reader->query("PRAGMA busy_timeout=10000");
        }
        return _reader->query(sql.toUtf8(), args);
    } catch (...) {
        return {};  // the file is still being created
    }
}

qint64 EnginePeerProcess::messageCount() const {
    const auto rows = query(QStringLiteral("SELECT COUNT(*) AS n FROM messages"));
    return rows.isEmpty() ? 0 : rows.first().value("n").toLongLong();
}

}  // namespace vontu::test
