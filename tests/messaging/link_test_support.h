#pragma once

// Small tools of the link tests: captured log lines, recorded streams, ready-made hook results and
// the test server's link controls.

#include "messaging/ws_service.h"
#include "store/local_database.h"
#include "store/sql_connection.h"
#include "support/dev_server_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <functional>
#include <map>
#include <vector>

namespace vontu::test {

// Collects every line written through the print hook (which appLog writes through) while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const { return _lines; }
    // Lines that contain the text.
    int count(const QString& text) const;
    bool contains(const QString& text) const { return count(text) > 0; }
    void clear() { _lines.clear(); }

private:
    QStringList _lines;
    int _listenerId = -1;
};

// One emission of one of the engine's streams.
struct StreamEvent {
    QString stream;   // the signal's name: "syncEventStream", "friendEventStream" ...
    QVariant value;   // QVariantMap, QString, QStringList, or invalid for the value-less streams
    QVariantMap map() const { return value.toMap(); }
};

// Listens to every stream of an engine the way subscribers do (queued) and keeps what arrives.
class StreamRecorder {
public:
    explicit StreamRecorder(WsStreams& streams);
    const std::vector<StreamEvent>& events() const { return _events; }
    std::vector<StreamEvent> on(const QString& stream) const;
    void clear() { _events.clear(); }

private:
    QObject _context;
    std::vector<StreamEvent> _events;
};

// A store of its own on a temporary folder, for one engine of a test. close() waits for the jobs
// already queued; the destructor closes what is still open.
class TestStore {
public:
    TestStore();
    // On a folder the test keeps, as another process (or an earlier engine) left it.
    explicit TestStore(const QString& folder);
    ~TestStore();
    LocalDatabase& db() { return *_db; }
    QString folder() const { return _folder; }
    SqlRows query(const QString& sql, const QVariantList& args = {});
    void close();

private:
    QTemporaryDir _dir;
    QString _folder = _dir.path();
    std::unique_ptr<LocalDatabase> _db;
    bool _closed = false;
};

// A finished task, for fake hooks.
QCoro::Task<> done();
QCoro::Task<bool> doneWith(bool value);

// Handles events until the queued stream deliveries of what was just dispatched have run.
void deliverQueued();

// The test server's side of the link.
struct LinkServer {
    DevServerFixture& server;

    // POST /api/auth/login; the token, or an empty text on failure.
    QString login(const QString& username, const QString& password) const;
    QJsonObject control(const QString& path, const QJsonObject& body) const;
    void push(const QString& userId, const QJsonObject& frame, const QString& as = QStringLiteral("auto")) const;
    QJsonArray sessions() const;
    // Messages the server received from the user's sockets, oldest first: {"type","binary","message"}.
    QJsonArray received(const QString& userId) const;
    // Of those, how many had the type.
    int receivedOf(const QString& userId, const QString& type) const;
    // Of those, the messages of the type.
    QList<QJsonObject> receivedMessages(const QString& userId, const QString& type) const;

    // The server as a message peer: count new groups of the members (ids returned), messages
    // posted by the sender to each conversation, and its stored rows as conversation id ->
    // sequence numbers.
    QStringList groups(const QString& ownerId, const QStringList& members, int count, const QString& prefix) const;
    void post(const QString& senderId, const QStringList& conversationIds, int perConversation) const;
    std::map<QString, std::vector<qint64>> messageRows() const;
};

// A client store's rows (conversation_id, seq_id) in the form of LinkServer::messageRows.
std::map<QString, std::vector<qint64>> messageRowsOf(const SqlRows& rows);

}  // namespace vontu::test
