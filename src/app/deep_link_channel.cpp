/*
 * Passes links from a newly started process to the one already running, and holds them until a
 * receiver takes them. A starting process first acts as client: it sends its link as one base64
 * line and waits for the receipt. If that fails, it keeps the link and tries to become the server.
 * There, each complete line is decoded, acknowledged and delivered, either straight to the
 * receiver or into the waiting queue that attaching a receiver empties.
 */
#include "app/deep_link_channel.h"

#include "diagnostics/app_log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

namespace vontu {

namespace {

const QString kDeepLinkChannelMultiInstance = QStringLiteral("--multi-instance");
// One line per link: its UTF-8 text in base64, so that no character of the link can end it.
constexpr qint64 kMaxLineBytes = 64 * 1024;
// handOver compares the whole answer with these bytes, newline included, so both ends must use the
// same text.
const QByteArray kReceipt = QByteArrayLiteral("ok\n");

// Links are outside input: only their scheme goes to the log.
QString schemeOf(const QString& link) {
    return QUrl(link, QUrl::TolerantMode).scheme();
}

}  // namespace

DeepLinkChannel& DeepLinkChannel::instance() {
    static DeepLinkChannel channel;
    return channel;
}

std::optional<QString> DeepLinkChannel::linkInArguments(const QStringList& arguments) {
    // Argument 0 is the program itself, so the search starts at 1.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-'))) continue;
        const QUrl url(argument, QUrl::TolerantMode);
        // A scheme of one letter is taken for a drive: "C:/a.txt" parses with the scheme "c" and
        // is passed over, as is a plain word, whose scheme is empty.
        if (url.isValid() && url.scheme().size() > 1) return argument;
    }
    return std::nullopt;
}

QString DeepLinkChannel::socketPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return {};
    return QDir(runtime).filePath(QStringLiteral("vontu-links"));
}

bool DeepLinkChannel::handOver(const QString& link, int limitMs) {
    const QString path = socketPath();
    if (path.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(limitMs)) return false;
    socket.write(link.toUtf8().toBase64() + '\n');
    if (!socket.waitForBytesWritten(limitMs)) return false;
    // The receipt may come in pieces, so reading goes on up to a newline. Each wait gets limitMs
    // anew; a timeout or a closed connection leaves the answer incomplete and the comparison below
    // fails.
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(limitMs)) answer += socket.readAll();
    socket.disconnectFromServer();
    return answer == kReceipt;
}

bool DeepLinkChannel::startForProcess(const QStringList& arguments) {
    const std::optional<QString> link = linkInArguments(arguments);
    const bool main = !arguments.contains(kDeepLinkChannelMultiInstance);
    // A failed hand-over is no error: this process then keeps the link for its own receiver. An
    // extra instance skips both the hand-over and the listening.
    if (main && link && handOver(*link)) return true;
    _startLink = link;
    if (main) listen();
    return false;
}

bool DeepLinkChannel::listen() {
    if (isListening()) return true;
    const QString path = socketPath();
    if (path.isEmpty()) return false;
    // A socket file nobody answers on is left over by an instance that ended without closing it.
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            appLog(QStringLiteral("[DeepLink] another instance receives the links"));
            return false;
        }
    }
    // On Unix a leftover socket file makes listen fail. The probe has to come first, since
    // removing the file of a live instance would cut it off from later starts.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    // Takes effect when the socket is created, so it must precede listen.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        appLog(QStringLiteral("[DeepLink] cannot listen for links: ") + server->errorString());
        delete server;
        return false;
    }
    _server = server;
    connect(_server, &QLocalServer::newConnection, this, &DeepLinkChannel::onConnection);
    return true;
}

bool DeepLinkChannel::isListening() const {
    return _server && _server->isListening();
}

void DeepLinkChannel::close() {
    if (!_server) return;
    _server->close();
    // The accepted sockets are children of the server and go with it.
    delete _server;
    _server = nullptr;
}

void DeepLinkChannel::onConnection() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Data may have arrived before readyRead was connected, and no further signal would
        // announce it. Without a complete line this call does nothing.
        onReadable(socket);
    }
}

void DeepLinkChannel::onReadable(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        // trimmed takes off the line's newline, which the strict decoding would reject.
        const QByteArray line = socket->readLine(kMaxLineBytes).trimmed();
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty()) {
            appLog(QStringLiteral("[DeepLink] unreadable hand-over dropped"));
            socket->abort();
            return;
        }
        // Confirms that the link was decoded, not that a receiver has it: it may still go into the
        // queue.
        socket->write(kReceipt);
        deliver(QString::fromUtf8(decoded.decoded));
    }
    // What remains here is a line without its end; the limit keeps a sender that never ends it
    // from filling memory.
    if (socket->bytesAvailable() > kMaxLineBytes) {
        appLog(QStringLiteral("[DeepLink] oversized hand-over dropped"));
        socket->abort();
    }
}

void DeepLinkChannel::deliver(const QString& link) {
    appLog(QStringLiteral("[DeepLink] link received: ") + schemeOf(link));
    // The context pointer clears itself when its object is destroyed; from then on links queue
    // until the next attach.
    if (_receiverContext && _receiver) {
        _receiver(link);
        return;
    }
    _waiting.push_back(link);
}

void DeepLinkChannel::attach(QObject* context, std::function<void(const QString&)> fn) {
    _receiverContext = context;
    _receiver = std::move(fn);
    if (!_receiver) return;
    if (_startLink) {
        const QString link = *_startLink;
        // Cleared before the call, so an attach made from within the receiver cannot deliver it
        // again.
        _startLink.reset();
        _receiver(link);
    }
    // The context is checked before each link because the receiver may destroy it; the links not
    // yet delivered then stay queued.
    while (!_waiting.empty() && _receiverContext) {
        const QString link = _waiting.front();
        _waiting.pop_front();
        _receiver(link);
    }
}

void DeepLinkChannel::resetForTests() {
    close();
    _startLink.reset();
    _waiting.clear();
    _receiverContext = nullptr;
    _receiver = nullptr;
}

}  // namespace vontu
