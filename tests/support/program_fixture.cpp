/*
 * Runs the client program end to end on an X display of its own and with a home folder of its own.
 * ProgramFixture finds nodes in the accessibility tree through root() and waitFor(), acts on them
 * directly or through xdotool, and reads back logs, the SQLite store, the clipboard and the
 * screen; several steps leave their reason in _failure, which describe() prints first.
 * DevServerProcess runs the test server, and LinkPeer talks to it as another client with a token
 * such as login() returns. Waits on the screen and the link keep the event loop running, since
 * socket messages arrive through it.
 */
#include "support/program_fixture.h"

#include "support/dev_server_fixture.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <QWebSocket>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sys/types.h>

namespace vontu::test {

namespace {

// Limits in milliseconds. kStartMs bounds the start of a child and, separately, the wait for its
// first telling line; kStopMs is what a child gets to end by itself, and the slower helpers
// multiply it.
constexpr int kStartMs = 20000;
constexpr int kStopMs = 10000;
// The pause between two looks at the accessibility tree, so that polling does not keep the program
// busy with answering.
constexpr int kPollMs = 100;

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing log from
// one with nothing in it.
QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Unique within this process only; the constructor of ProgramFixture joins it with the process id
// to tell fixtures of parallel test programs apart.
int nextFixtureNumber() {
    static std::atomic<int> next{0};
    return next++;
}

// Blocks (with the event loop running) until the process prints a line that matches.
std::optional<QRegularExpressionMatch> waitForLine(QProcess& process, const QRegularExpression& pattern, int limitMs,
                                                   QByteArray* seen) {
    std::optional<QRegularExpressionMatch> found;
    runUntil([&] {
        // Everything printed so far is matched again each time, because a line can arrive in
        // pieces. The text stays in seen, where the callers take it from for their error messages.
        seen->append(process.readAllStandardOutput());
        const auto m = pattern.match(QString::fromUtf8(*seen));
        if (m.hasMatch()) found = m;
        // A process that has ended prints nothing more, so waiting on would only use up the limit.
        // The output is read before this check, so a line printed right before the exit still
        // counts.
        return found.has_value() || process.state() == QProcess::NotRunning;
    }, limitMs);
    return found;
}

}  // namespace

// The environment variable wins over the folder set at build time. Both programs must be there and
// executable; otherwise the result is empty and missing, which may be null, receives a message
// about the first one that is not.
QString programFolder(QString* missing) {
    QString folder = qEnvironmentVariable("VONTU_E2E_BIN_DIR");
#ifdef VONTU_E2E_BIN_DIR_DEFAULT
    if (folder.isEmpty()) folder = QStringLiteral(VONTU_E2E_BIN_DIR_DEFAULT);
#endif
    for (const char* program : {"vontu", "vontu-devserver"}) {
        if (!QFileInfo(QDir(folder).filePath(QLatin1String(program))).isExecutable()) {
            if (missing)
                *missing = QStringLiteral("%1 is missing in %2: build the Release tree first (scripts/test.sh does) or set "
                                          "VONTU_E2E_BIN_DIR")
                               .arg(QLatin1String(program), folder);
            return {};
        }
    }
    return folder;
}

// ---- Xvfb ---------------------------------------------------------------------------------------

XvfbDisplay::XvfbDisplay() {
    // -displayfd: the server picks a free display number and prints it once it accepts clients.
    _process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
    if (!_process.waitForStarted(kStartMs)) {
        _error = QStringLiteral("Xvfb did not start: ") + _process.errorString();
        return;
    }
    QByteArray seen;
    // Only a line made of digits alone counts, so other messages on standard output do not pass
    // for the display number.
    const auto m = waitForLine(_process, QRegularExpression(QStringLiteral("^(\\d+)\\s*$"), QRegularExpression::MultilineOption),
                               kStartMs, &seen);
    if (!m) {
        _error = QStringLiteral("Xvfb printed no display number: ") + QString::fromUtf8(seen + _process.readAllStandardError());
        return;
    }
    // A printed 99 becomes ":99", the form DISPLAY takes. The early returns above leave the name
    // empty and set _error instead.
    _name = QLatin1Char(':') + m->captured(1);
}

// The server is asked to end first and killed only when it does not within kStopMs. The last wait
// collects the child, so that the QProcess is not destroyed with its process still running.
XvfbDisplay::~XvfbDisplay() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    if (!_process.waitForFinished(kStopMs)) _process.kill();
    _process.waitForFinished();
}

// ---- The test server ----------------------------------------------------------------------------

DevServerProcess::DevServerProcess() = default;

DevServerProcess::~DevServerProcess() {
    stop();
}

// While _port is 0 the system picks a free port, and the one the server prints is kept. A start
// after stop() asks for that same port with the same data folder, so addresses handed out earlier
// stay valid across a restart of the server.
bool DevServerProcess::start() {
    QString missing;
    const QString folder = programFolder(&missing);
    if (folder.isEmpty()) {
        _error = missing;
        return false;
    }
    // The port of a server that just ended can take a moment to be free again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        _process = std::make_unique<QProcess>();
        _process->setProcessChannelMode(QProcess::SeparateChannels);
        _process->start(QDir(folder).filePath(QStringLiteral("vontu-devserver")),
                        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(_port), QStringLiteral("--data"),
                         _data.path(), QStringLiteral("--test-control")});
        QByteArray seen;
        // The line is printed with the port really in use, which is the only way to learn it when
        // port 0 was asked for.
        const auto m = waitForLine(*_process, QRegularExpression(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)")),
                                   kStartMs, &seen);
        if (m) {
            _port = static_cast<quint16>(m->captured(1).toUInt());
            return true;
        }
        _error = QString::fromUtf8(seen + _process->readAllStandardError());
        _process->kill();
        _process->waitForFinished();
        // With port 0 a port still in use cannot be the cause, so another attempt would not help.
        // With a fixed port the loop goes on, up to 50 attempts with pauses of 200 ms, about 10
        // seconds of pauses in all.
        if (_port == 0) return false;
        processEventsFor(200);
    }
    return false;
}

// Does nothing when no server was started or it has ended already. _port and the data folder are
// left as they are, which is what lets start() bring the same server back.
void DevServerProcess::stop() {
    if (!_process || _process->state() == QProcess::NotRunning) return;
    _process->terminate();
    if (!_process->waitForFinished(kStopMs)) {
        _process->kill();
        _process->waitForFinished();
    }
}

bool DevServerProcess::running() const {
    return _process && _process->state() == QProcess::Running;
}

QString DevServerProcess::httpBase() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

QString DevServerProcess::wsUrl() const {
    return QStringLiteral("ws://127.0.0.1:%1/v3").arg(_port);
}

// Hands back only the data member of the reply, without looking at the status here; a reply that
// has no such member gives an undefined value.
QJsonValue DevServerProcess::control(const QString& path, const QJsonObject& body) const {
    return httpRequest(QStringLiteral("POST"), QUrl(httpBase() + path), QJsonDocument(body).toJson(QJsonDocument::Compact))
        .json()
        .value(QStringLiteral("data"));
}

QJsonValue DevServerProcess::get(const QString& path) const {
    return httpGet(QUrl(httpBase() + path)).json().value(QStringLiteral("data"));
}

// Each call makes up a new device id, so two logins of one user come from two devices. A reply
// without a token, as after a refusal, gives an empty string.
QString DevServerProcess::login(const QString& username, const QString& password) const {
    const QJsonObject body{{"username", username}, {"password", password}, {"deviceName", "e2e peer"},
                           {"platform", "linux"},  {"deviceId", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                           {"clientVersion", "1.0.3+103"}};
    const auto reply = httpRequest(QStringLiteral("POST"), QUrl(httpBase() + QStringLiteral("/api/auth/login")),
                                   QJsonDocument(body).toJson(QJsonDocument::Compact));
    return reply.json().value(QStringLiteral("token")).toString();
}

// ---- A peer on the link -------------------------------------------------------------------------

LinkPeer::LinkPeer() : _socket(std::make_unique<QWebSocket>()) {
    // Every text message is queued in the order it came, and the waits below search the queue.
    // Text that is not a JSON object is queued as an empty object, which has no type.
    QObject::connect(_socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
        _inbox.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
}

LinkPeer::~LinkPeer() {
    _socket->abort();
}

// Opens the socket, then sends the auth message and waits for its answer. Each of the two waits
// has the whole limitMs, so the call can take twice as long. The reason of a failure is left in
// _error.
bool LinkPeer::connect(const QString& wsUrl, const QString& token, int limitMs) {
    // An answer left over from an earlier connection would otherwise be taken for the answer to
    // this one.
    _inbox.clear();
    _socket->open(QUrl(wsUrl));
    if (!runUntil([&] { return _socket->state() == QAbstractSocket::ConnectedState; }, limitMs)) {
        _error = QStringLiteral("link did not open: ") + _socket->errorString();
        return false;
    }
    const QJsonObject auth{{"type", "auth"}, {"token", token}, {"deviceId", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
    _socket->sendTextMessage(QString::fromUtf8(QJsonDocument(auth).toJson(QJsonDocument::Compact)));
    QString answer;
    runUntil([&] {
        for (const QJsonObject& m : _inbox) {
            const QString type = m.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("auth_success") || type == QLatin1String("auth_failed")) answer = type;
        }
        return !answer.isEmpty();
    }, limitMs);
    if (answer != QLatin1String("auth_success")) _error = QStringLiteral("authentication: ") + (answer.isEmpty() ? QStringLiteral("no answer") : answer);
    // Whatever arrived together with the answer is dropped too, so a test can only wait for frames
    // that come in after connect() has returned.
    _inbox.clear();
    return answer == QLatin1String("auth_success");
}

void LinkPeer::sendFrame(const QJsonObject& frame) {
    _socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

// Takes the oldest frame of the type out of the queue and leaves the others in order for later
// waits: with frames a, b, a queued, waiting for b leaves a, a. A frame that came before the call
// counts as well.
std::optional<QJsonObject> LinkPeer::waitForFrame(const QString& type, int limitMs) {
    std::optional<QJsonObject> found;
    runUntil([&] {
        for (qsizetype i = 0; i < _inbox.size(); ++i) {
            if (_inbox[i].value(QStringLiteral("type")).toString() == type) {
                found = _inbox.takeAt(i);
                return true;
            }
        }
        return false;
    }, limitMs);
    return found;
}

// The client id made here comes back in the server's acknowledgement and ties it to this message,
// even when others are on their way. Returns the id the server gave the message, or an empty
// string with _error set when no acknowledgement came in time.
QString LinkPeer::sendText(const QString& conversationId, const QString& text, int limitMs, const QJsonObject& extra) {
    const QString clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject message{{"type", "chat_message"}, {"clientMessageId", clientId}, {"conversationId", conversationId},
                        {"content", text},        {"contentType", 0}};
    // Inserted last, so an extra field replaces a default of the same name: a contentType of 1
    // takes the place of the 0 above. extra must not carry a clientMessageId, because the wait
    // looks for the one made here.
    for (auto it = extra.begin(); it != extra.end(); ++it) message.insert(it.key(), it.value());
    _socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    QString id;
    runUntil([&] {
        for (qsizetype i = 0; i < _inbox.size(); ++i) {
            const QJsonObject& m = _inbox[i];
            const QJsonObject data = m.value(QStringLiteral("data")).toObject();
            if (m.value(QStringLiteral("type")) == QLatin1String("message_sent_ack") &&
                data.value(QStringLiteral("clientMessageId")) == clientId) {
                id = data.value(QStringLiteral("id")).toString();
                // m refers to this very entry and must not be used after the removal; data is a
                // copy, and the id has been taken from it already.
                _inbox.removeAt(i);
                return true;
            }
        }
        // Everything else the server pushes (read points, conversation changes) is not looked at.
        if (_inbox.size() > 1000) _inbox.clear();
        return false;
    }, limitMs);
    if (id.isEmpty()) _error = QStringLiteral("no acknowledgement for ") + clientId;
    return id;
}

// ---- The clipboard's owner ------------------------------------------------------------------------

ClipboardOwner::ClipboardOwner(const QString& display, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start(QStringLiteral(VONTU_CLIPBOARD_OWNER), arguments);
    if (!_process.waitForStarted(10000)) {
        _error = QStringLiteral("clipboard_owner did not start");
        return;
    }
    // The word may arrive split over several reads, so the output is collected. The loop also ends
    // when the process exits or stays silent for 20 seconds, and then _ready stays false.
    QByteArray said;
    while (!said.contains("ready") && _process.waitForReadyRead(20000)) said += _process.readAllStandardOutput();
    _ready = said.contains("ready");
    if (!_ready) _error = QStringLiteral("clipboard_owner: ") + QString::fromUtf8(_process.readAllStandardError());
}

ClipboardOwner::~ClipboardOwner() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

// ---- The client program -------------------------------------------------------------------------

ProgramFixture::ProgramFixture() : _bin(programFolder(&_binMissing)), _atspi(std::make_unique<AtspiClient>()) {
    // The first fixture of process 4711 gets "Vontu e2e 4711-0". The program receives the name
    // through its environment, which keeps the entries of fixtures running side by side apart.
    _keyringService = QStringLiteral("Vontu e2e %1-%2").arg(QCoreApplication::applicationPid()).arg(nextFixtureNumber());
    // The folders environment() points to are made ahead of the first start, so that the program
    // finds them there, its folder for temporary files included.
    for (const char* folder : {"tmp", ".config", ".local/share", ".cache", ".local/state"}) QDir(_home.path()).mkpath(QLatin1String(folder));
}

// Forgetting the followed process first makes running() speak of the child started here, the only
// one signal() reaches. A process that was merely followed is not ended by the fixture.
ProgramFixture::~ProgramFixture() {
    _followed = 0;
    if (running()) kill();
}

// Gives the first obstacle in the order of dependence: missing programs, then the display, then
// the accessibility bus. An empty string means that none of the three stands in the way.
QString ProgramFixture::error() const {
    if (!_binMissing.isEmpty()) return _binMissing;
    if (!_display.ok()) return _display.error();
    if (!_atspi->connected()) return _atspi->error();
    return {};
}

// Begins with the environment of the test itself, so that settings such as the session bus address
// carry over, and then points the home, temporary and XDG folders into the fixture's own home.
QProcessEnvironment ProgramFixture::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = _home.path();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    // Removed and not replaced, since inherited values would lead away from the fixture:
    // WAYLAND_DISPLAY, for one, names the desktop of whoever runs the tests and not the display
    // made here.
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "VONTU_CRASH_REPORT_ADDRESS", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("DISPLAY"), displayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The toolkit's accessibility bridge, on although no screen reader announced itself.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("VONTU_KEYRING_SERVICE"), _keyringService);
    if (!_nodeConfigUrl.isEmpty()) env.insert(QStringLiteral("VONTU_NODE_CONFIG_URL"), _nodeConfigUrl);
    // The test's own variables come last, so they can replace any value set above.
    for (auto it = _extraEnv.cbegin(); it != _extraEnv.cend(); ++it) env.insert(it.key(), it.value());
    return env;
}

// Refuses while a program is running, a followed one included. Each run writes its output to a log
// with its own number, run-1.log, then run-2.log, while the home folder is kept, so that a
// restarted program meets the settings and the store of the run before.
bool ProgramFixture::start(const QStringList& arguments) {
    if (!ready() || running()) return false;
    ++_runs;
    _followed = 0;
    // The cached node belongs to the process of the previous run and would not answer for the new
    // one.
    _root.reset();
    _process = std::make_unique<QProcess>();
    _process->setProcessEnvironment(environment());
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->setStandardOutputFile(QDir(_home.path()).filePath(QStringLiteral("run-%1.log").arg(_runs)));
    // waitForExit() calls collectExit() as well. Both read the same ended process, so the order
    // and the repetition do not matter.
    QObject::connect(_process.get(), &QProcess::finished, [this] { collectExit(); });
    // VONTU_E2E_WRAPPER runs the program under another one ("valgrind --log-file=/tmp/v.%p", gdb
    // in batch mode ...) when a test's failure needs looking into.
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("VONTU_E2E_WRAPPER"));
    command << QDir(_bin).filePath(QStringLiteral("vontu")) << arguments;
    // With no wrapper set the list begins with the program itself; with "valgrind -q" it begins
    // with valgrind, and the program's path is one of the arguments. The list is passed by
    // reference, so start() sees it with the first entry already taken off.
    _process->start(command.takeFirst(), command);
    return _process->waitForStarted(kStartMs);
}

// QProcess reports death by a signal as a crash, so a run ended through kill() counts as -1, which
// no normal exit code collides with on Linux.
void ProgramFixture::collectExit() {
    if (!_process) return;
    _lastStatus = _process->exitStatus() == QProcess::CrashExit ? -1 : _process->exitCode();
}

// Makes running(), pid() and root() speak of another process, for example one found by
// otherInstances(). signal(), kill() and waitForExit() stay with the child started here. A pid of
// 0 goes back to that child.
void ProgramFixture::follow(qint64 pid) {
    _followed = pid;
    _root.reset();
}

// Looks through /proc for processes that run the same executable on this fixture's display,
// leaving out the child started here. The display check keeps the instances of other fixtures and
// of the desktop out of the result.
QList<qint64> ProgramFixture::otherInstances() const {
    QList<qint64> found;
    const QString program = QFileInfo(QDir(_bin).filePath(QStringLiteral("vontu"))).canonicalFilePath();
    const qint64 own = _process ? _process->processId() : 0;
    const QByteArray display = "DISPLAY=" + displayName().toLatin1();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == own) continue;
        // The canonical path follows links, so the comparison holds when the program folder is
        // reached through one. A process whose exe link cannot be read does not match and is
        // passed over.
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != program) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // The entries are separated by NUL bytes and compared whole, so "DISPLAY=:9" does not
        // match an instance on ":99".
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(display)) found << pid;
    }
    return found;
}

bool ProgramFixture::running() const {
    // Signal 0 delivers nothing and only tells whether the process exists and may be signalled. A
    // followed process is not a child of this QProcess, whose state therefore says nothing about
    // it.
    if (_followed) return ::kill(static_cast<pid_t>(_followed), 0) == 0;
    return _process && _process->state() != QProcess::NotRunning;
}

qint64 ProgramFixture::pid() const {
    if (_followed) return _followed;
    return _process ? _process->processId() : 0;
}

void ProgramFixture::signal(int number) {
    // The pid is used only while QProcess holds the child to be alive; after its end the system
    // may give the number to another process.
    if (_process && _process->state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(_process->processId()), number);
}

void ProgramFixture::kill() {
    signal(SIGKILL);
    waitForExit(kStopMs);
}

// Returns true as well when nothing was ever started. On success the status is collected right
// here, so _lastStatus is current as soon as the call returns.
bool ProgramFixture::waitForExit(int limitMs) {
    if (!_process) return true;
    const bool ended = runUntil([&] { return _process->state() == QProcess::NotRunning; }, limitMs);
    if (ended) collectExit();
    return ended;
}

// Covers the latest run only and can be read while the program is still going, because the child
// writes to the file directly. Before the first start there is no such file and the result is
// empty.
QString ProgramFixture::output() const {
    return readFile(QDir(_home.path()).filePath(QStringLiteral("run-%1.log").arg(_runs)));
}

QString ProgramFixture::allOutput() const {
    QString out;
    for (int i = 1; i <= _runs; ++i)
        out += QStringLiteral("---- run %1\n").arg(i) + readFile(QDir(_home.path()).filePath(QStringLiteral("run-%1.log").arg(i)));
    return out;
}

// The search includes hidden entries because the program's folders, such as .local and .config,
// begin with a dot. The iterator promises no order, hence the sorting by path.
QStringList ProgramFixture::dayLogs() const {
    QStringList out;
    QDirIterator it(_home.path(), {QStringLiteral("im_*.log")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    out.sort();
    return out;
}

QString ProgramFixture::readDayLogs() const {
    QString out;
    for (const QString& path : dayLogs()) out += readFile(path);
    return out;
}

// Empty until the program has created a store for this user somewhere below the home folder;
// query() and execute() both depend on that.
QString ProgramFixture::storeFile(const QString& userId) const {
    QDirIterator it(_home.path(), {QStringLiteral("vontu_%1_v2.db").arg(userId)}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// Opens the store read-only, so it may be used while the program runs. A missing store and a
// failing statement both give an empty list, the latter with a warning, so an empty result alone
// does not prove that no row matches.
QList<QVariantList> ProgramFixture::query(const QString& userId, const QString& sql) const {
    QList<QVariantList> rows;
    const QString path = storeFile(userId);
    if (path.isEmpty()) return rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        qWarning("ProgramFixture: cannot open %s: %s", qPrintable(path), sqlite3_errmsg(db));
        // SQLite usually hands out a handle even when opening fails. It carries the error text
        // printed above and still has to be closed.
        sqlite3_close(db);
        return rows;
    }
    // The program may be writing at this moment: a locked store is tried again for up to 5 seconds
    // before the statement fails.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        qWarning("ProgramFixture: %s: %s", qPrintable(sql), sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QVariantList row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                // Integers arrive as qint64, floating-point numbers as double and NULL as an
                // invalid QVariant, so a test can tell NULL from an empty string. Anything else,
                // blobs included, is read as UTF-8 text.
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_INTEGER: row << static_cast<qint64>(sqlite3_column_int64(statement, c)); break;
                case SQLITE_FLOAT: row << sqlite3_column_double(statement, c); break;
                case SQLITE_NULL: row << QVariant(); break;
                default:
                    // The length is passed along so that a text with a NUL character inside comes
                    // through whole.
                    row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                             sqlite3_column_bytes(statement, c));
                }
            }
            rows << row;
        }
    }
    // The statement has to go before the connection, which sqlite3_close() refuses to close while
    // a statement is open. After a failed prepare it is null, which finalize accepts.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The text may hold several statements separated by semicolons. The first one that fails ends the
// run, and those before it stay in effect unless the text opened a transaction of its own.
bool ProgramFixture::execute(const QString& userId, const QString& sql) const {
    if (running()) {
        qWarning("ProgramFixture: the store is written only while the program is stopped");
        return false;
    }
    const QString path = storeFile(userId);
    if (path.isEmpty()) return false;
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    char* error = nullptr;
    if (ok) ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK;
    // error is set only by sqlite3_exec(); when the store could not even be opened it is null and
    // the message comes from the handle.
    if (!ok) qWarning("ProgramFixture: %s: %s", qPrintable(sql), error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

// The node is cached until start() or follow() drops it. Methods that poll by themselves pass a
// limit of 0, so that the time is spent in their own loop and not here.
std::optional<AtspiNode> ProgramFixture::root(int limitMs) {
    if (_root) return _root;
    runUntil([&] {
        // A program that has ended will not appear any more: the wait stops early and the result
        // stays empty.
        if (!running()) return true;
        _root = _atspi->applicationOf(pid());
        return _root.has_value();
    }, limitMs);
    return _root;
}

// Describes the whole tree anew in each round and takes the first node that matches and is
// showing. Nodes are not kept between rounds, because the program may rebuild its pages meanwhile.
std::optional<AtspiNode> ProgramFixture::waitFor(const std::function<bool(const AtspiInfo&)>& match, int limitMs) {
    std::optional<AtspiNode> found;
    runUntil([&] {
        // Ending the wait here leaves found empty, so a crashed program shows up as a failure at
        // once and not after the full limit.
        if (!running()) return true;
        const auto top = root(0);
        if (!top) {
            processEventsFor(kPollMs);
            return false;
        }
        for (const AtspiInfo& info : _atspi->describeTree(*top)) {
            // The match is tried first because it works on what was already fetched, while
            // hasState() asks the program again for each node.
            if (match(info) && _atspi->hasState(info.node, QStringLiteral("showing"))) {
                found = info.node;
                return true;
            }
        }
        processEventsFor(kPollMs);
        return false;
    }, limitMs);
    return found;
}

// The name must be equal as a whole, unlike in shows(), which looks for a part. An empty role
// accepts any.
std::optional<AtspiNode> ProgramFixture::waitForName(const QString& name, const QString& role, int limitMs) {
    return waitFor([&](const AtspiInfo& info) { return info.name == name && (role.isEmpty() || info.roleName == role); }, limitMs);
}

// Goes down level by level and compares names only, which costs less than describing the whole
// tree. There is no pause between rounds once the application is found, since a toast stays up
// only briefly.
bool ProgramFixture::waitForToast(const QString& text, int limitMs) {
    return runUntil([&] {
        // Returning true merely ends the wait; the running() check joined to the result turns it
        // into a failure.
        if (!running()) return true;
        const auto top = root(0);
        if (!top) {
            processEventsFor(kPollMs);
            return false;
        }
        // The first level is the application itself, so the search reaches nodes up to five levels
        // below it.
        QList<AtspiNode> level{*top};
        for (int depth = 0; depth < 6 && !level.isEmpty(); ++depth) {
            QList<AtspiNode> next;
            for (const AtspiNode& node : level) {
                if (_atspi->name(node) == text) return true;
                next << _atspi->children(node);
            }
            level = next;
        }
        return false;
    }, limitMs) && running();
}

// A row's name may carry more than the title, set off by a space: "Team" finds "Team" and "Team
// 3", but not "Teammates". Where several rows fit, the last one in the tree is taken, so titles in
// a test should not begin with one another.
std::optional<AtspiNode> ProgramFixture::conversationRow(const QString& title, int limitMs) {
    std::optional<AtspiNode> row;
    runUntil([&] {
        const auto top = root(0);
        if (!top) return false;
        const auto list = _atspi->findByName(*top, QStringLiteral("会话列表"));
        if (!list) return false;
        for (const AtspiInfo& info : _atspi->describeTree(*list))
            if (info.roleName == QLatin1String("list item") && (info.name == title || info.name.startsWith(title + QLatin1Char(' '))))
                row = info.node;
        return row.has_value();
    }, limitMs);
    return row;
}

// The name alone could also belong to a label, so the node must be editable as well.
std::optional<AtspiNode> ProgramFixture::chatInput(int limitMs) {
    return waitFor([&](const AtspiInfo& info) {
        return info.name == QStringLiteral("发送消息...") && _atspi->hasState(info.node, QStringLiteral("editable"));
    }, limitMs);
}

// Finding the row and waiting for the input field each have the whole limitMs. The field's
// appearance is the sign that a chat page is up.
bool ProgramFixture::openConversation(const QString& title, int limitMs) {
    const auto row = conversationRow(title, limitMs);
    return row && _atspi->doAction(*row, QStringLiteral("Press")) && chatInput(limitMs).has_value();
}

// Looks once and does not wait, so the caller has to see to it that a chat page is open.
std::optional<AtspiNode> ProgramFixture::shownMessageList() {
    const auto top = root(0);
    if (!top) return std::nullopt;
    // A chat page left under another one keeps its list in the tree, hidden.
    return _atspi->find(*top, [&](const AtspiInfo& info) {
        return info.name == QStringLiteral("消息") && _atspi->hasState(info.node, QStringLiteral("showing"));
    });
}

// The list can hold nodes that are scrolled out of view; asking each one for its state leaves
// those on the screen.
QList<AtspiInfo> ProgramFixture::shownMessageNodes() {
    const auto list = shownMessageList();
    if (!list) return {};
    QList<AtspiInfo> showing;
    for (const AtspiInfo& info : _atspi->describeTree(*list))
        if (_atspi->hasState(info.node, QStringLiteral("showing"))) showing << info;
    return showing;
}

// Finds the dialog, finds its field and button, enters the paths, presses the button and waits for
// the dialog to go. The waits each have the whole limitMs, and the first step that fails leaves
// its reason in _failure.
bool ProgramFixture::answerFileDialog(const QString& title, const QStringList& paths, int limitMs) {
    // A window of its own: among the application's top-level children, which is much cheaper to
    // look through than the whole tree of a busy window.
    std::optional<AtspiNode> dialog;
    runUntil([&] {
        const auto top = root(0);
        if (!top) return false;
        for (const AtspiNode& window : _atspi->children(*top)) {
            if (_atspi->name(window) == title && _atspi->roleName(window) == QLatin1String("dialog") &&
                _atspi->hasState(window, QStringLiteral("showing"))) {
                dialog = window;
                return true;
            }
        }
        processEventsFor(kPollMs);
        return false;
    }, limitMs);
    if (!dialog) {
        _failure = QStringLiteral("no file dialog ") + title;
        return false;
    }
    std::optional<AtspiNode> field;
    std::optional<AtspiNode> open;
    // The dialog's contents can turn up after its window. What one round finds is kept for the
    // next, so the field and the button need not appear together.
    const bool found = runUntil([&] {
        for (const AtspiInfo& info : _atspi->describeTree(*dialog)) {
            if (!_atspi->hasState(info.node, QStringLiteral("showing"))) continue;
            if (info.roleName == QLatin1String("text") && _atspi->hasState(info.node, QStringLiteral("editable"))) field = info.node;
            if (info.roleName == QLatin1String("push button") && (info.name == QLatin1String("Open") || info.name.startsWith(QStringLiteral("打开"))))
                open = info.node;
        }
        return field && open;
    }, limitMs);
    if (!found) {
        _failure = QStringLiteral("the file dialog has no name field or open button");
        return false;
    }
    // A single path goes in as it is. Several are put in quotes with a space after each, as in
    // "/a/x.png" "/a/y.png", the form in which the field takes more than one file.
    QString typed;
    if (paths.size() == 1) {
        typed = paths.first();
    } else {
        for (const QString& path : paths) typed += QLatin1Char('"') + path + QStringLiteral("\" ");
    }
    // The button acts on what the field holds, so the text is read back before the button is
    // pressed.
    if (!_atspi->setText(*field, typed) || !runUntil([&] { return _atspi->text(*field) == typed; }, limitMs)) {
        _failure = QStringLiteral("the file dialog's name field reads ") + _atspi->text(*field);
        return false;
    }
    if (!_atspi->doAction(*open, QStringLiteral("Press"))) {
        _failure = QStringLiteral("the file dialog's open button did not act");
        return false;
    }
    // The dialog closes only once it has accepted the names, so its leaving the screen is the sign
    // of success.
    if (!runUntil([&] { return !_atspi->hasState(*dialog, QStringLiteral("showing")); }, limitMs)) {
        _failure = QStringLiteral("the file dialog stayed open");
        return false;
    }
    return true;
}

// Looks once without waiting and finds the text as part of a name or of a content, so "lo" is
// found in "hello".
bool ProgramFixture::shows(const QString& text) {
    const auto top = root(0);
    if (!top) return false;
    for (const AtspiInfo& info : _atspi->describeTree(*top))
        if ((info.name.contains(text) || info.text.contains(text)) && _atspi->hasState(info.node, QStringLiteral("showing")))
            return true;
    return false;
}

bool ProgramFixture::act(const QString& name, const QString& action, int limitMs) {
    const auto node = waitForName(name, {}, limitMs);
    return node && _atspi->doAction(*node, action);
}

bool ProgramFixture::setText(const QString& name, const QString& text, int limitMs) {
    // A field's label often carries the field's name too: the editable one is meant.
    const auto node = waitFor([&](const AtspiInfo& info) {
        return info.name == name && _atspi->hasState(info.node, QStringLiteral("editable"));
    }, limitMs);
    if (!node || !_atspi->setText(*node, text)) return false;
    // A password field does not read back (empty, or mask characters).
    const QString shown = _atspi->text(*node);
    // For "secret" a field that reads "secret", nothing at all or six mask characters passes,
    // while "secre" does not.
    return shown == text || shown.isEmpty() || shown.size() == text.size();
}

// Moves the real pointer, so the click takes the way of a user's input through the X server; act()
// in contrast calls the node's accessibility action and needs no position.
bool ProgramFixture::click(const QString& name, int limitMs) {
    const auto node = waitForName(name, {}, limitMs);
    return node && clickNode(*node);
}

bool ProgramFixture::clickNode(const AtspiNode& node, int button) {
    const QRect box = _atspi->extents(node);
    // A node without an area on the screen has no centre to aim at.
    if (box.isEmpty()) return false;
    return clickAt(box.center(), button);
}

// The point is in coordinates of the whole screen, as extents() is used throughout this class.
// Moving and clicking go out in a single xdotool call.
bool ProgramFixture::clickAt(QPoint point, int button) {
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()), QStringLiteral("click"),
                    QString::number(button)});
}

// from and to are fractions of the node's box: (0, 0) is its top left corner and (1, 1) its bottom
// right. The button is pressed at from and released at to.
bool ProgramFixture::drag(const AtspiNode& node, QPointF from, QPointF to) {
    const QRect box = _atspi->extents(node);
    if (box.isEmpty()) return false;
    // With a box that begins at x 100 and is 200 wide, 0.25 becomes 100 + 50 = 150.
    const auto at = [&box](QPointF f) {
        return QPoint(box.left() + qRound(f.x() * box.width()), box.top() + qRound(f.y() * box.height()));
    };
    constexpr int kSteps = 8;
    const QPoint start = at(from);
    QStringList arguments{QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y()),
                          QStringLiteral("mousedown"), QStringLiteral("1")};
    // Eight moves, 30 ms apart, give the program a movement to follow while the button is down,
    // where one jump might not count as a drag. From 0 to 0.8 the fourth step stands at 0.4.
    for (int i = 1; i <= kSteps; ++i) {
        const QPoint p = at(from + (to - from) * (double(i) / kSteps));
        arguments << QStringLiteral("sleep") << QStringLiteral("0.03") << QStringLiteral("mousemove") << QString::number(p.x())
                  << QString::number(p.y());
    }
    arguments << QStringLiteral("mouseup") << QStringLiteral("1");
    return xdotool(arguments);
}

// Hands the drag over to a helper program that offers the files and drops them at the centre of
// the node; the helper's exit code 0 is what counts as a successful drop.
bool ProgramFixture::dropFiles(const AtspiNode& node, const QStringList& paths) {
    const QRect box = _atspi->extents(node);
    if (box.isEmpty()) {
        _failure = QStringLiteral("drop: the node has no box on the screen");
        return false;
    }
    QProcess source;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), displayName());
    source.setProcessEnvironment(env);
    source.start(QStringLiteral(VONTU_XDND_SOURCE),
                 QStringList{QStringLiteral("--at"), QStringLiteral("%1,%2").arg(box.center().x()).arg(box.center().y())} + paths);
    // The source gives up on its own when the program does not answer.
    if (!source.waitForFinished(kStopMs * 3) || source.exitStatus() != QProcess::NormalExit || source.exitCode() != 0) {
        // After a timeout the helper may still be running; it must have ended before its QProcess
        // goes out of scope. For one that ended by itself both calls do nothing.
        source.kill();
        source.waitForFinished();
        _failure = QStringLiteral("drop: ") + QString::fromUtf8(source.readAllStandardError());
        return false;
    }
    return true;
}

// In X the wheel is a pair of buttons, 4 for up and 5 for down. So 3 turns into three clicks of
// button 4 and -2 into two clicks of button 5.
bool ProgramFixture::wheel(const AtspiNode& node, int notches) {
    const QRect box = _atspi->extents(node);
    if (box.isEmpty() || notches == 0) return false;
    return xdotool({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(std::abs(notches)), QStringLiteral("--delay"),
                    QStringLiteral("20"), notches > 0 ? QStringLiteral("4") : QStringLiteral("5")});
}

// Each entry is a key or a combination in xdotool's notation, such as "Return" or "ctrl+v",
// pressed one after another into whatever window has the focus.
bool ProgramFixture::pressKeys(const QStringList& keys) {
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys);
}

bool ProgramFixture::typeKeys(const QString& text) {
    // A character the keyboard map lacks is typed through a spare key that xdotool maps to it just
    // before and back right after; a program that reads the key late on a loaded machine finds the
    // next character's mapping or none (a character lost). Those go slower.
    bool mapped = true;
    for (const QChar c : text) mapped = mapped && c.unicode() < 0x80;
    // One character outside ASCII slows down the whole text. At 150 ms a key, the 60 seconds
    // xdotool() allows are enough for roughly 400 characters.
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), mapped ? QStringLiteral("40") : QStringLiteral("150"), text});
}

// No value means that reading failed, with the reason in _failure; an empty string means that the
// reader ran well and printed nothing.
std::optional<QString> ProgramFixture::clipboardText() {
    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), displayName());
    reader.setProcessEnvironment(env);
    reader.start(QStringLiteral(VONTU_CLIPBOARD_READER), {});
    if (!reader.waitForFinished(kStopMs) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        reader.kill();
        reader.waitForFinished();
        _failure = QStringLiteral("the clipboard could not be read: ") + QString::fromUtf8(reader.readAllStandardError());
        return std::nullopt;
    }
    return QString::fromUtf8(reader.readAllStandardOutput());
}

// ImageMagick's import writes the whole screen as a PNG to its standard output. The image is null
// when that fails, with the reason in _failure.
QImage ProgramFixture::screenshot() {
    QProcess grab;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), displayName());
    grab.setProcessEnvironment(env);
    grab.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!grab.waitForFinished(kStopMs) || grab.exitStatus() != QProcess::NormalExit || grab.exitCode() != 0) {
        grab.kill();
        grab.waitForFinished();
        _failure = QStringLiteral("the screen could not be grabbed: ") + QString::fromUtf8(grab.readAllStandardError());
        return {};
    }
    return QImage::fromData(grab.readAllStandardOutput(), "PNG");
}

// Needed before pressKeys() and typeKeys(), whose input goes to the focused window. With --sync
// the search waits for a window to turn up, and only the limit in xdotool() ends it.
bool ProgramFixture::focusWindow() {
    if (!running()) return false;
    // The toolkit's helper windows are never mapped: the shown one is the program's window.
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(pid()), QStringLiteral("windowraise"), QStringLiteral("windowfocus")});
}

// Blocks without running the event loop, for at most 60 seconds, so messages for a LinkPeer are
// handled only afterwards. A call that runs out of time is killed when the QProcess goes out of
// scope.
bool ProgramFixture::xdotool(const QStringList& arguments) {
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), displayName());
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // Long texts are typed key by key.
    return xdotool.waitForFinished(kStopMs * 6) && xdotool.exitCode() == 0;
}

// Made for the message of a failed test: the recorded failure, then one line for each showing node
// that has a name or a text, with its states. The failure may stem from an earlier step than the
// screen described after it.
QString ProgramFixture::describe() {
    QString out = _failure.isEmpty() ? QString() : _failure + QLatin1Char('\n');
    const auto top = root(0);
    if (!top) return out + QStringLiteral("(not on the accessibility bus)");
    for (const AtspiInfo& info : _atspi->describeTree(*top)) {
        const QStringList states = _atspi->states(info.node);
        if (!states.contains(QLatin1String("showing")) || (info.name.isEmpty() && info.text.isEmpty())) continue;
        // A status line tells what it shows through its description.
        const QString description = _atspi->description(info.node);
        out += QStringLiteral("%1 \"%2\"%3%4 [%5]\n")
                   .arg(info.roleName, info.name,
                        info.text.isEmpty() ? QString() : QStringLiteral(" text=\"%1\"").arg(info.text),
                        description.isEmpty() ? QString() : QStringLiteral(" description=\"%1\"").arg(description),
                        states.join(QLatin1Char(',')));
    }
    return out;
}

// Fills in the login form, presses the button and waits for the home page, pressing again while
// the server node is not ready. Every way out with false leaves its reason in _failure, beginning
// with "sign-in: ".
bool ProgramFixture::signIn(const QString& username, const QString& password, int limitMs) {
    auto fail = [this](const QString& why) {
        _failure = QStringLiteral("sign-in: ") + why;
        return false;
    };
    if (!waitForName(QStringLiteral("登录"), {}, limitMs)) return fail(QStringLiteral("no login page"));
    const QString agreement = QStringLiteral("已阅读并同意用户协议和隐私政策");
    std::optional<AtspiNode> button;
    // The page may still be laid out anew while the window takes its size (fields made afresh
    // from the page's state): what was typed into the old fields is typed again.
    for (int attempt = 0; attempt < 3 && !button; ++attempt) {
        if (!setText(QStringLiteral("用户名"), username)) return fail(QStringLiteral("user name not set"));
        if (!setText(QStringLiteral("密码"), password)) return fail(QStringLiteral("password not set"));
        const auto circle = waitForName(agreement, {}, limitMs);
        if (!circle) return fail(QStringLiteral("no agreement"));
        // A click toggles the box, so on a second attempt it would take back an agreement already
        // given; the state is asked first.
        if (!_atspi->hasState(*circle, QStringLiteral("checked")) && !click(agreement))
            return fail(QStringLiteral("agreement not clicked"));
        // The button enables once the form is complete.
        button = waitFor([&](const AtspiInfo& info) {
            return info.name == QStringLiteral("登录") && _atspi->hasState(info.node, QStringLiteral("enabled"));
        }, 5000);
    }
    if (!button) return fail(QStringLiteral("登录 stayed disabled"));
    // Until the program has chosen its server node, a sign-in is refused with a line asking to
    // try again a little later (on a loaded machine the node list can come after the page shows):
    // 登录 is pressed again then, as the user would.
    const QString notReady = QStringLiteral("节点未就绪");
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!_atspi->doAction(*button, QStringLiteral("Press"))) return fail(QStringLiteral("登录 not pressed"));
        // Either the home page or the refusal ends this wait. The time left is counted from just
        // before the first press and not from the start of signIn(), and it is kept from going
        // below zero.
        const auto outcome = waitFor([&](const AtspiInfo& info) {
            return info.name == QStringLiteral("首页") ||
                   (info.name == QStringLiteral("登录错误") && _atspi->description(info.node).contains(notReady));
        }, static_cast<int>(std::max<qint64>(0, limitMs - clock.elapsed())));
        if (!outcome) return fail(QStringLiteral("no home page"));
        if (_atspi->name(*outcome) == QStringLiteral("首页")) return true;
        if (clock.elapsed() >= limitMs) return fail(QStringLiteral("the server node stayed unknown"));
        processEventsFor(500);
        // The home page may still come up during the pause, in which case there is no button left
        // to press, so both are accepted and told apart by name below.
        button = waitFor([&](const AtspiInfo& info) {
            return info.name == QStringLiteral("首页") ||
                   (info.name == QStringLiteral("登录") && _atspi->hasState(info.node, QStringLiteral("enabled")));
        }, 5000);
        if (!button) return fail(QStringLiteral("登录 stayed disabled after a refusal"));
        if (_atspi->name(*button) == QStringLiteral("首页")) return true;
    }
}

// Works for a first run and for a restart: a program that still has its session opens on the home
// page and is left alone, and only the login page leads to signIn(), which then has the whole
// limitMs again.
bool ProgramFixture::reachHomePage(const QString& username, const QString& password, int limitMs) {
    const auto first = waitFor([](const AtspiInfo& info) {
        return info.name == QStringLiteral("登录页") || info.name == QStringLiteral("首页");
    }, limitMs);
    if (!first) {
        _failure = QStringLiteral("neither the login page nor the home page showed");
        return false;
    }
    if (_atspi->name(*first) == QStringLiteral("首页")) return true;
    return signIn(username, password, limitMs);
}

bool ProgramFixture::waitForHomePage(int limitMs) {
    return waitForName(QStringLiteral("首页"), {}, limitMs).has_value();
}

}  // namespace vontu::test
