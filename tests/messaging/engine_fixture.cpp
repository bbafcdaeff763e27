/*
 * Runs one client engine on a clock the tests move, against a test server whose record of received
 * messages shows what the engine sent. A mark in that record hides whatever came before it.
 */
#include "engine_fixture.h"

#include "platform/secret_store.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "support/run_task.h"

namespace vontu::test {

void EngineTest::SetUp() {
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    token = link.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_FALSE(token.isEmpty());
    ws = std::make_unique<WsService>(engineEnvironment(store.db(), &clock.clock, network.get()));
    recorder = std::make_unique<StreamRecorder>(*ws);
}

void EngineTest::TearDown() {
    waitForEngineIdle(*ws);
    processEventsFor(50);
    // The recorder was built on the engine, so it goes before it.
    recorder.reset();
    ws.reset();
    store.close();
    SecretStore::setInstance(nullptr);
}

void EngineTest::connectAuthenticated() {
    ws->beginSession(WsSession{kAliceId, token});
    ws->setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return !recorder->on(QStringLiteral("authSuccessStream")).empty(); }, 10000))
        << log.lines().join('\n').toStdString();
    ASSERT_TRUE(waitForEngineIdle(*ws));
    // Keeps the login traffic out of later sent() results.
    mark();
}

QList<QJsonObject> EngineTest::sent(const QString& type) {
    const QJsonArray all = link.received(kAliceId);
    QList<QJsonObject> out;
    // With 3 messages at the mark and 5 now, only indexes 3 and 4 are read; an empty type takes
    // both.
    for (qsizetype i = _marked; i < all.size(); ++i) {
        const QJsonObject r = all.at(i).toObject();
        if (type.isEmpty() || r.value("type").toString() == type) out << r.value("message").toObject();
    }
    return out;
}

bool EngineTest::waitSent(const QString& type, int n, int limitMs) {
    // Counts from the last mark, so earlier arrivals can satisfy it at once.
    return runUntil([&] { return sent(type).size() >= n; }, limitMs);
}

void EngineTest::mark() {
    _marked = static_cast<int>(link.received(kAliceId).size());
}

void EngineTest::advance(qint64 ms) {
    clock.clock.advance(ms);
    processEventsFor(20);
}

}  // namespace vontu::test
