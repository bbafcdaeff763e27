// One client engine in a process of its own, driven by the end-to-end tests: it signs in to the
// test server with a token, keeps its store under the folder it is given and reads one JSON
// command per line on standard input. It reports what the engine publishes as JSON lines on
// standard output.
//
//   engine_peer --ws ws://127.0.0.1:PORT --token T --user ID --store DIR
//
// Commands: {"cmd":"send","conversationId","content","clientMessageId"?}, {"cmd":"readPoint",
// "conversationId","seqId"}, {"cmd":"quit"}.
// Reports: {"event":"authenticated"}, {"event":"catchUpStarted"} (the first list response),
// {"event":"sync","type","data"} for messages, acknowledgements and read points,
// {"event":"unacked","ids"}.

#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/connectivity.h"
#include "platform/secret_store.h"
#include "store/local_database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace vontu;

namespace {

void report(const QJsonObject& event) {
    std::cout << QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

// As the application does after sign-in: the user's store is open before the link starts, so a
// message written before the authentication lands in that user's file.
QCoro::Task<> start(LocalDatabase* store, WsService* ws, QString url, QString token, QString user) {
    co_await store->openForUser(user);
    ws->beginSession(WsSession{user, token});
    ws->setBaseUrl(url);
}

void onCommand(WsService& ws, const QByteArray& line) {
    const QJsonObject c = QJsonDocument::fromJson(line).object();
    const QString cmd = c.value(QStringLiteral("cmd")).toString();
    if (cmd == QLatin1String("send")) {
        ChatSendOptions options;
        const QString id = c.value(QStringLiteral("clientMessageId")).toString();
        if (!id.isEmpty()) options.clientMessageId = id;
        ws.sendChatMessage(c.value(QStringLiteral("conversationId")).toString(), c.value(QStringLiteral("content")).toString(),
                           options);
    } else if (cmd == QLatin1String("readPoint")) {
        ws.scheduleReadPoint(c.value(QStringLiteral("conversationId")).toString(),
                             static_cast<qint64>(c.value(QStringLiteral("seqId")).toDouble()));
    } else if (cmd == QLatin1String("quit")) {
        QCoreApplication::exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"ws", "link address", "url"}, {"token", "session token", "token"}, {"user", "user id", "id"},
                       {"store", "store folder", "dir"}});
    parser.process(app);

    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    static LocalDatabase store(LocalDatabaseOptions{parser.value("store"), 5000});
    static const std::unique_ptr<Connectivity> network = Connectivity::manual();
    WsEnvironment environment = WsEnvironment::process();
    environment.store = &store;
    environment.connectivity = network.get();
    // Never destroyed, like the program's engine: the process ends with it running.
    static WsService* const engine = new WsService(environment);
    WsService& ws = *engine;

    QObject context;
    ws.listen(&WsService::authSuccessStream, &context, [] { report({{"event", "catchUpStarted"}}); });
    ws.listen(&WsService::syncEventStream, &context, [](const QVariantMap& m) {
        const QString type = m.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("new_message") || type == QLatin1String("message_sent_ack") ||
            type == QLatin1String("message_send_failed") || type == QLatin1String("read_point_updated")) {
            report({{"event", "sync"}, {"type", type}, {"message", QJsonObject::fromVariantMap(m)}});
        }
    });
    ws.listen(&WsService::unackedOnDisconnectStream, &context,
              [](const QStringList& ids) { report({{"event", "unacked"}, {"ids", QJsonArray::fromStringList(ids)}}); });
    bool wasAuthenticated = false;
    auto* poll = new QTimer(&context);
    QObject::connect(poll, &QTimer::timeout, &context, [&] {
        if (ws.isAuthenticated() != wasAuthenticated) {
            wasAuthenticated = ws.isAuthenticated();
            report({{"event", wasAuthenticated ? "authenticated" : "lost"}});
        }
    });
    poll->start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, &context, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            onCommand(ws, QByteArray::fromStdString(pending.substr(0, end)));
            pending.erase(0, end + 1);
        }
    });

    fireAndForget(start(&store, &ws, parser.value("ws"), parser.value("token"), parser.value("user")),
                  QStringLiteral("engine_peer.start"));
    report({{"event", "started"}});
    return app.exec();
}
