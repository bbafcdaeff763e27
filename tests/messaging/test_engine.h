#pragma once

// One client engine inside the test process, as the program has it after a sign-in: a store of
// its own under a folder that outlives the engine, its own session and network, and its streams
// recorded. Several of them talk to one test server in one process.

#include "link_test_support.h"

#include "messaging/ws_service.h"
#include "platform/connectivity.h"
#include "store/local_database.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

namespace vontu::test {

class TestEngine {
public:
    // folder: where its store lives, kept across stop() and start().
    TestEngine(QString userId, QString token, QString folder);
    ~TestEngine();

    // Opens the user's store, begins the session and points the link at the server.
    void start(const QString& wsBase);
    // As the program quitting: the link closes, what was received is written, the store closes
    // and the engine goes.
    void stop();
    bool running() const { return _ws != nullptr; }

    WsService& ws() { return *_ws; }
    // Emissions on the stream (of the message type, when given) since this object was made,
    // across restarts.
    int count(const QString& stream, const QString& type = {}) const;
    // The first list answer after each authentication.
    int catchUps() const { return count(QStringLiteral("authSuccessStream")); }
    int synced(const QString& type) const { return count(QStringLiteral("syncEventStream"), type); }

    void send(const QString& conversationId, const QString& content, const QString& clientMessageId = {});
    SqlRows query(const QString& sql, const QVariantList& args = {});
    qint64 messageCount();

private:
    QString _userId;
    QString _token;
    QString _folder;
    std::unique_ptr<Connectivity> _network = Connectivity::manual();
    std::unique_ptr<LocalDatabase> _store;
    std::unique_ptr<WsService> _ws;
    std::unique_ptr<StreamRecorder> _recorder;
    std::vector<StreamEvent> _earlier;
};

}  // namespace vontu::test
