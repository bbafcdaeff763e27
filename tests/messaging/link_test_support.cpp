/*
 * Lets tests watch and drive the link from plain synchronous code. Log lines and stream events are
 * appended to in-memory lists as they arrive, store coroutines are run through runTask so their
 * result comes back as a normal return value, and the server is steered and inspected with JSON
 * requests to its /__test/ paths. The queries on received frames build on sessions(), which asks
 * the server afresh on each call. Server rows and local rows are brought into one map shape so
 * that a test can compare them directly.
 */
#include "link_test_support.h"

#include "diagnostics/app_event_log.h"
#include "diagnostics/print_hook.h"
#include "store/database.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace vontu::test {

// Lines reach the capture by both roads components log through: the print hook and the
// application log call (whose event log is the only place that sees every line).
LogCapture::LogCapture() {
    setPrintHook([this](const QString& line) { _lines.append(line); });
    // The listener is told only that something changed, so it takes the newest entry; the empty
    // check matters because back() on an empty container is undefined. A line that travels both
    // roads is stored twice, which count() will show.
    _listenerId = AppEventLog::instance().addListener([this] {
        const auto& entries = AppEventLog::instance().entries();
        if (!entries.empty()) _lines.append(entries.back().text);
    });
}

// Both callbacks hold this, so they must be detached before _lines is destroyed. The hook is
// cleared, not put back to an earlier one, so captures should not overlap.
LogCapture::~LogCapture() {
    AppEventLog::instance().removeListener(_listenerId);
    setPrintHook(nullptr);
}

// Counts lines, not occurrences: a line holding the text twice adds one. Matching is
// case-sensitive, and an empty text matches every line.
int LogCapture::count(const QString& text) const {
    int n = 0;
    for (const QString& line : _lines)
        if (line.contains(text)) ++n;
    return n;
}

StreamRecorder::StreamRecorder(WsStreams& ws) {
    // Keeping the bare name pointer is fine because the callers pass string literals. All streams
    // share one list, so the order between different streams is kept too.
    auto mapStream = [this, &ws](auto signal, const char* name) {
        ws.listen(signal, &_context, [this, name](const QVariantMap& m) { _events.push_back({QString::fromLatin1(name), m}); });
    };
    mapStream(&WsStreams::syncEventStream, "syncEventStream");
    mapStream(&WsStreams::groupEventStream, "groupEventStream");
    mapStream(&WsStreams::walletEventStream, "walletEventStream");
    mapStream(&WsStreams::sessionEventStream, "sessionEventStream");
    mapStream(&WsStreams::pinEventStream, "pinEventStream");
    mapStream(&WsStreams::userInfoStream, "userInfoStream");
    mapStream(&WsStreams::eventStream, "eventStream");
    mapStream(&WsStreams::callEventStream, "callEventStream");
    mapStream(&WsStreams::friendEventStream, "friendEventStream");
    mapStream(&WsStreams::typingStream, "typingStream");
    mapStream(&WsStreams::presenceStream, "presenceStream");
    mapStream(&WsStreams::groupSettingsStream, "groupSettingsStream");
    mapStream(&WsStreams::groupReadStream, "groupReadStream");
    mapStream(&WsStreams::newDeviceLoginStream, "newDeviceLoginStream");
    // From here on the signals do not carry a map, so each has its own lambda. Strings and lists
    // are stored as the payload; signals without an argument store an invalid QVariant.
    ws.listen(&WsStreams::momentDeletedStream, &_context,
              [this](const QString& id) { _events.push_back({QStringLiteral("momentDeletedStream"), id}); });
    ws.listen(&WsStreams::forceLogoutStream, &_context,
              [this](const QString& reason) { _events.push_back({QStringLiteral("forceLogoutStream"), reason}); });
    ws.listen(&WsStreams::unackedOnDisconnectStream, &_context, [this](const QStringList& ids) {
        _events.push_back({QStringLiteral("unackedOnDisconnectStream"), ids});
    });
    ws.listen(&WsStreams::friendListChangedStream, &_context,
              [this] { _events.push_back({QStringLiteral("friendListChangedStream"), QVariant()}); });
    ws.listen(&WsStreams::authSuccessStream, &_context,
              [this] { _events.push_back({QStringLiteral("authSuccessStream"), QVariant()}); });
}

std::vector<StreamEvent> StreamRecorder::on(const QString& stream) const {
    std::vector<StreamEvent> out;
    for (const auto& e : _events)
        if (e.stream == stream) out.push_back(e);
    return out;
}

namespace {
QCoro::Task<> closeTask(LocalDatabase& db) {
    auto database = co_await db.database();
    co_await database->close();
}
// The text and arguments are taken by value so that they live in the coroutine frame across the
// awaits; db is a reference and must outlive the task.
QCoro::Task<SqlRows> queryTask(LocalDatabase& db, QString sql, QVariantList args) {
    auto database = co_await db.database();
    co_return co_await database->query(sql.toUtf8(), std::move(args));
}
}  // namespace

// Reads _dir while building _db, so _dir has to be initialised first.
TestStore::TestStore() : _db(std::make_unique<LocalDatabase>(LocalDatabaseOptions{_dir.path(), 5000})) {}

TestStore::TestStore(const QString& folder)
    : _folder(folder), _db(std::make_unique<LocalDatabase>(LocalDatabaseOptions{folder, 5000})) {}

// Closes while _db still exists; after an explicit close() this does nothing.
TestStore::~TestStore() {
    close();
}

SqlRows TestStore::query(const QString& sql, const QVariantList& args) {
    return runTask(queryTask(*_db, sql, args));
}

void TestStore::close() {
    // Also joins an open still in progress (the engine may have started one), then closes it.
    if (_db && !_closed) runTask(closeTask(*_db));
    _closed = true;
}

QCoro::Task<> done() {
    co_return;
}

QCoro::Task<bool> doneWith(bool value) {
    co_return value;
}

// Delivers events already posted, such as queued signals, then handles what is pending. It does
// not wait for timers that are not yet due.
void deliverQueued() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QString LinkServer::login(const QString& username, const QString& password) const {
    const QJsonObject body{{"username", username}, {"password", password}, {"deviceName", "test"},
                           {"platform", "windows"}, {"deviceId", "dev-test"}, {"clientVersion", "1.0.3+103"}};
    const auto reply = httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/api/auth/login")),
                                   QJsonDocument(body).toJson(QJsonDocument::Compact));
    return reply.json().value("token").toString();
}

QJsonObject LinkServer::control(const QString& path, const QJsonObject& body) const {
    return httpRequest(QStringLiteral("POST"), server.url(path), QJsonDocument(body).toJson(QJsonDocument::Compact)).json();
}

void LinkServer::push(const QString& userId, const QJsonObject& frame, const QString& as) const {
    control(QStringLiteral("/__test/link/push"), {{"userId", userId}, {"frame", frame}, {"as", as}});
}

QJsonArray LinkServer::sessions() const {
    return httpGet(server.url(QStringLiteral("/__test/link/sessions"))).json().value("data").toArray();
}

// Joins the frames of all the user's sessions, session by session: two sessions with 2 and 3
// frames give 5. The order is therefore not by time across sessions.
QJsonArray LinkServer::received(const QString& userId) const {
    QJsonArray out;
    for (const auto& s : sessions()) {
        const QJsonObject session = s.toObject();
        if (session.value("userId").toString() != userId) continue;
        for (const auto& r : session.value("received").toArray()) out.append(r);
    }
    return out;
}

int LinkServer::receivedOf(const QString& userId, const QString& type) const {
    int n = 0;
    for (const auto& r : received(userId))
        if (r.toObject().value("type").toString() == type) ++n;
    return n;
}

// A matching frame without a message object still adds an empty one, so the list is as long as the
// receivedOf() count for the same frames.
QList<QJsonObject> LinkServer::receivedMessages(const QString& userId, const QString& type) const {
    QList<QJsonObject> out;
    for (const auto& r : received(userId))
        if (r.toObject().value("type").toString() == type) out.append(r.toObject().value("message").toObject());
    return out;
}

QStringList LinkServer::groups(const QString& ownerId, const QStringList& members, int count, const QString& prefix) const {
    QStringList ids;
    const QJsonObject answer = control(QStringLiteral("/__test/messages/groups"),
                                       {{"ownerId", ownerId}, {"members", QJsonArray::fromStringList(members)},
                                        {"count", count}, {"prefix", prefix}});
    for (const auto& id : answer.value("data").toArray()) ids << id.toString();
    return ids;
}

void LinkServer::post(const QString& senderId, const QStringList& conversationIds, int perConversation) const {
    control(QStringLiteral("/__test/messages/post"), {{"senderId", senderId},
                                                      {"conversationIds", QJsonArray::fromStringList(conversationIds)},
                                                      {"perConversation", perConversation}});
}

std::map<QString, std::vector<qint64>> LinkServer::messageRows() const {
    std::map<QString, std::vector<qint64>> out;
    const QJsonArray rows = httpGet(QUrl(server.url(QStringLiteral("/__test/messages/rows")))).json().value("data").toArray();
    // Indexing creates the entry on first sight, so a conversation without rows is absent. Rows
    // (A,1), (B,1), (A,2) become A: 1, 2 and B: 1, in the order received, unsorted.
    for (const auto& r : rows) out[r.toObject().value("conversationId").toString()].push_back(r.toObject().value("seqId").toInteger());
    return out;
}

// Local counterpart of messageRows(), reading snake_case columns. Sequence order follows the
// query, so a comparison needs a matching ORDER BY.
std::map<QString, std::vector<qint64>> messageRowsOf(const SqlRows& rows) {
    std::map<QString, std::vector<qint64>> out;
    for (const auto& r : rows) out[r.value("conversation_id").toString()].push_back(r.value("seq_id").toLongLong());
    return out;
}

}  // namespace vontu::test
