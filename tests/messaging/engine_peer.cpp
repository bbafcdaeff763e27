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

#include "engine_peer_setup.h"

#include "platform/async.h"
#include "platform/secret_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vontu;

namespace {

using test::reportLine;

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
    WsService& ws = test::processEngine(&store);

    QObject context;
    ws.listen(&WsService::authSuccessStream, &context, [] { reportLine({{"event", "catchUpStarted"}}); });
    ws.listen(&WsService::syncEventStream, &context, [](const QVariantMap& m) {
        const QString type = m.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("new_message") || type == QLatin1String("message_sent_ack") ||
            type == QLatin1String("message_send_failed") || type == QLatin1String("read_point_updated")) {
            reportLine({{"event", "sync"}, {"type", type}, {"message", QJsonObject::fromVariantMap(m)}});
        }
    });
    ws.listen(&WsService::unackedOnDisconnectStream, &context,
              [](const QStringList& ids) { reportLine({{"event", "unacked"}, {"ids", QJsonArray::fromStringList(ids)}}); });
    test::reportAuthentication(&context, &ws);

    test::readCommandLines(&context, [&ws](const QByteArray& line) { onCommand(ws, line); });

    fireAndForget(test::startSignedIn(&store, &ws, parser.value("ws"), parser.value("token"), parser.value("user")),
                  QStringLiteral("engine_peer.start"));
    reportLine({{"event", "started"}});
    return app.exec();
}
