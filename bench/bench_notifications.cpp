// Desktop notifications of the real program: alice's Release build of bin/vontu signed in on an X
// display of its own, its window behind another program's, the test server and our own
// notification service (notification_recorder) on the session bus. 200 messages of bob's, each
// timed from the server's push of "new_message" (as a second device of alice's receives it) to
// the service's Notify (as the recorder notes it, both on the machine's monotonic clock), beside a
// raw QtDBus Notify round trip to the same recorder in the same run; the longest answer of the
// program's main loop to a ping through its accessibility tree meanwhile; and the banners on
// screen at the end. Run inside scripts/with-keyring.sh.
#include "support/notification_bus.h"
#include "support/program_fixture.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QThread>
#include <QUuid>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

using vontu::test::AtspiInfo;
using vontu::test::DevServerProcess;
using vontu::test::LinkPeer;
using vontu::test::NotificationRecorderProcess;
using vontu::test::ProgramFixture;
using vontu::test::runUntil;

using vontu::test::kBobName;
using vontu::test::kDirect;

constexpr int kMessages = 200;
constexpr int kWaitMs = 30000;

qint64 nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double percentile(QList<double> values, double p) {
    if (values.isEmpty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<qsizetype>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values.at(std::min(at, values.size() - 1));
}

// A second device of alice's on the link, on a thread of its own so that the time it notes for
// each "new_message" (by content) is when the frame came, not when this loop got to it.
class PushWatch {
public:
    ~PushWatch() {
        if (!_thread.isRunning()) return;
        QMetaObject::invokeMethod(_socket, [socket = _socket] { delete socket; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    bool connect(const QString& wsUrl, const QString& token) {
        _thread.start();
        _socket = new QWebSocket;
        _socket->moveToThread(&_thread);
        QObject::connect(_socket, &QWebSocket::textMessageReceived, _socket, [this](const QString& text) {
            const qint64 at = nowUs();
            const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString type = frame.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("auth_success")) _authed = true;
            if (type != QLatin1String("new_message")) return;
            const QMutexLocker lock(&_mutex);
            _arrivals.insert(frame.value(QStringLiteral("data")).toObject().value(QStringLiteral("content")).toString(), at);
        });
        const QJsonObject auth{{"type", "auth"}, {"token", token}, {"deviceId", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        QObject::connect(_socket, &QWebSocket::connected, _socket, [socket = _socket, auth] {
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(auth).toJson(QJsonDocument::Compact)));
        });
        QMetaObject::invokeMethod(_socket, [socket = _socket, wsUrl] { socket->open(QUrl(wsUrl)); });
        return runUntil([&] { return _authed.load(); }, kWaitMs);
    }
    std::optional<qint64> arrival(const QString& content) const {
        const QMutexLocker lock(&_mutex);
        const auto it = _arrivals.constFind(content);
        return it == _arrivals.constEnd() ? std::nullopt : std::optional<qint64>(*it);
    }

private:
    QThread _thread;
    QWebSocket* _socket = nullptr;
    mutable QMutex _mutex;
    QHash<QString, qint64> _arrivals;
    std::atomic<bool> _authed{false};
};

// Everything the runs share: started once, alice signed in and behind the other window.
class NotificationWorld {
public:
    NotificationWorld() { _error = setUp(); }
    ~NotificationWorld() {
        alice.kill();
        other.kill();
    }

    // Empty once everything stands, else what did not.
    std::string setUp() {
        recorder = std::make_unique<NotificationRecorderProcess>(NotificationRecorderProcess::Options{});
        if (!recorder->isReady()) return "the recorder does not own the notification service's name (run under with-keyring.sh)";
        if (!server.start()) return "test server: " + server.error().toStdString();
        other.shareDisplayOf(alice);
        for (ProgramFixture* p : {&alice, &other}) {
            if (!p->ready()) return p->error().toStdString();
            p->setNodeConfigUrl(server.nodeConfigUrl());
        }
        if (!alice.start() || !alice.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"), kWaitMs))
            return "alice did not sign in: " + alice.describe().toStdString();
        // The other program's login window takes the focus: alice's window is behind it.
        if (!other.start({QStringLiteral("--multi-instance")}) || !other.waitForName(QStringLiteral("登录"), {}, kWaitMs))
            return "the other window did not show";
        if (!runUntil([&] { return other.focusWindow() && !aliceActive(); }, kWaitMs)) return "alice's window kept the focus";
        if (!bob.connect(server.wsUrl(), server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"))))
            return "bob's link: " + bob.error().toStdString();
        if (!push.connect(server.wsUrl(), server.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"))))
            return "alice's second device did not sign in";
        root = alice.root(kWaitMs);
        if (!root) return "alice is not on the accessibility bus";
        return {};
    }

    bool aliceActive() {
        const auto top = alice.root(0);
        if (!top) return false;
        for (const auto& window : alice.a11y().children(*top))
            if (alice.a11y().hasState(window, QStringLiteral("active"))) return true;
        return false;
    }

    // The recorder's note of alice's Notify with that body, by body.
    QHash<QString, qint64> alicesNotifies() {
        QHash<QString, qint64> out;
        for (const QJsonValue& v : recorder->records()) {
            const QJsonObject r = v.toObject();
            if (r.value(QStringLiteral("pid")).toInteger() == alice.pid())
                out.insert(r.value(QStringLiteral("body")).toString(), r.value(QStringLiteral("atUs")).toInteger());
        }
        return out;
    }

    // One round trip of the program's main loop.
    double pingMs() {
        QElapsedTimer t;
        t.start();
        alice.a11y().name(*root);
        return static_cast<double>(t.nsecsElapsed()) / 1e6;
    }

    int bannersShown() {
        int count = 0;
        for (const AtspiInfo& info : alice.a11y().describeTree(*root))
            if (info.roleName == QLatin1String("push button") && info.name.startsWith(kBobName + QStringLiteral("，")) &&
                alice.a11y().hasState(info.node, QStringLiteral("showing")))
                ++count;
        return count;
    }

    const std::string& error() const { return _error; }

    std::unique_ptr<NotificationRecorderProcess> recorder;
    DevServerProcess server;
    ProgramFixture alice;
    ProgramFixture other;
    LinkPeer bob;
    PushWatch push;
    std::optional<vontu::test::AtspiNode> root;
    int run = 0;

private:
    std::string _error;
};

NotificationWorld* gWorld = nullptr;

// The same call the program makes, straight from here.
double rawNotifyMs(QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("raw")}, {QStringLiteral("category"), QStringLiteral("im.received")}};
    call << QStringLiteral("raw") << uint(0) << QString() << kBobName << QStringLiteral("raw")
         << QStringList{QStringLiteral("default"), QStringLiteral("打开")} << hints << int(-1);
    QElapsedTimer t;
    t.start();
    bus.call(call, QDBus::Block, 5000);
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void BM_PushToNotify(benchmark::State& state) {
    NotificationWorld& w = *gWorld;
    if (!w.error().empty()) {
        state.SkipWithError(w.error().c_str());
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (auto _ : state) {
        const int run = ++w.run;
        QList<double> latencies;
        QList<double> raw;
        double longestPing = 0;
        for (int i = 0; i < kMessages; ++i) {
            const QString text = QStringLiteral("run %1 message %2").arg(run).arg(i);
            if (w.bob.sendText(kDirect, text).isEmpty()) {
                state.SkipWithError("bob's message was not acknowledged");
                return;
            }
            std::optional<qint64> pushedAt;
            std::optional<qint64> notifiedAt;
            runUntil([&] {
                longestPing = std::max(longestPing, w.pingMs());
                pushedAt = w.push.arrival(text);
                const auto notifies = w.alicesNotifies();
                if (notifies.contains(text)) notifiedAt = notifies.value(text);
                return pushedAt && notifiedAt;
            }, kWaitMs);
            if (!pushedAt || !notifiedAt) {
                state.SkipWithError("a message raised no notification");
                return;
            }
            latencies << static_cast<double>(*notifiedAt - *pushedAt) / 1000.0;
            raw << rawNotifyMs(bus);
        }
        const int banners = w.bannersShown();
        const double median = percentile(latencies, 0.5);
        state.SetIterationTime(median / 1000.0);
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["raw_notify_median_ms"] = percentile(raw, 0.5);
        state.counters["raw_notify_p99_ms"] = percentile(raw, 0.99);
        state.counters["median_over_raw_ms"] = median - percentile(raw, 0.5);
        state.counters["longest_ping_ms"] = longestPing;
        state.counters["banners_at_end"] = banners;
    }
}
BENCHMARK(BM_PushToNotify)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        NotificationWorld world;
        gWorld = &world;
        benchmark::RunSpecifiedBenchmarks();
        gWorld = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
