// A second client in a process of its own for the friend end-to-end tests: its engine signed in
// with a token (as engine_peer), its friend API client over the test server's HTTP API writing
// the same store, and the engine's friend hooks wired as the application wires them.
//
//   friends_peer --ws ws://127.0.0.1:PORT --token T --user ID --store DIR --api http://127.0.0.1:PORT
//
// Commands: {"cmd":"sendFriendRequest","toUserId","message"}, {"cmd":"quit"}.
// Reports: {"event":"started"}, {"event":"authenticated"}, {"event":"lost"},
// {"event":"friendEvent","data"}, {"event":"friendListChanged"}, {"event":"result","op","result"}.

#include "contacts/friend_api.h"
#include "messaging/engine_peer_setup.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "platform/secret_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vontu;

namespace {

QCoro::Task<> sendRequest(FriendApi* api, QString to, QString message) {
    const QVariantMap result = co_await api->sendFriendRequest(to, message);
    test::reportLine({{"event", "result"}, {"op", "sendFriendRequest"}, {"result", QJsonObject::fromVariantMap(result)}});
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"ws", "link address", "url"}, {"token", "session token", "token"}, {"user", "user id", "id"},
                       {"store", "store folder", "dir"}, {"api", "API address", "url"}});
    parser.process(app);

    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    static LocalDatabase store(LocalDatabaseOptions{parser.value("store"), 5000});
    ApiClient::instance().setBaseUrl(parser.value("api"));
    ApiClient::instance().setToken(parser.value("token"));
    static FriendApi api(nullptr, &store);
    WsService& ws = test::processEngine(&store);
    ws.hooks().refreshFriendList = [] { return api.refreshFriendList(); };

    QObject context;
    ws.listen(&WsService::friendEventStream, &context,
              [](const QVariantMap& data) { test::reportLine({{"event", "friendEvent"}, {"data", QJsonObject::fromVariantMap(data)}}); });
    ws.listen(&WsService::friendListChangedStream, &context, [] { test::reportLine({{"event", "friendListChanged"}}); });
    test::reportAuthentication(&context, &ws);
    test::readCommandLines(&context, [](const QByteArray& line) {
        const QJsonObject c = QJsonDocument::fromJson(line).object();
        const QString cmd = c.value(QStringLiteral("cmd")).toString();
        if (cmd == QLatin1String("sendFriendRequest")) {
            fireAndForget(sendRequest(&api, c.value(QStringLiteral("toUserId")).toString(), c.value(QStringLiteral("message")).toString()),
                          QStringLiteral("friends_peer.sendFriendRequest"));
        } else if (cmd == QLatin1String("quit")) {
            QCoreApplication::exit(0);
        }
    });

    fireAndForget(test::startSignedIn(&store, &ws, parser.value("ws"), parser.value("token"), parser.value("user")),
                  QStringLiteral("friends_peer.start"));
    test::reportLine({{"event", "started"}});
    return app.exec();
}
