// Decode and dispatch of received frames as the link does them: a typical "new_message" as JSON
// text and as an envelope, one core, log lines built as in production (the print hook discards
// them); and the longest stall of the event loop while a 1 MB text frame is parsed.
//
// Every stream delivery is a posted event; with the GLib event dispatcher (Qt's default on Linux)
// each post also writes to the loop's wake-up descriptor. Run with QT_NO_GLIB=1 to see the cost
// with coalesced wake-ups, as the Windows dispatcher does them.

#include "bench_home.h"
#include "diagnostics/print_hook.h"
#include "messaging/frame_codec.h"
#include "messaging/ws_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <time.h>

namespace {

using vontu::WsFrame;
using vontu::WsService;

const QByteArray kNewMessage = R"({"type":"new_message","data":{"id":"msg_8f1c2a7e","clientMessageId":"5f0e6a4e-2b7d-4a8e-9d35-1c0a7b6e9f21","conversationId":"conv_10001_10002","seqId":48213,"senderId":"10002","senderName":"Bob 鲍勃","senderAvatar":"https://oss.vontu.app/avatar/10002.jpg","contentType":0,"content":"今晚的发布先别合并，等 CI 绿了再说 👍 see https://example.com/pr/42","mentions":[],"replyTo":null,"createdAt":1765800000123,"isRecalled":false,"extra":{"platform":"windows","deviceId":"d-1f2e3d4c"}}})";

// A subscriber as the chat page and the conversation list would have one; deliveries are drained
// every so often inside the timed loop, so their cost is counted.
struct Subscriber {
    QObject context;
    qint64 heard = 0;
    explicit Subscriber(WsService& ws) {
        ws.listen(&WsService::syncEventStream, &context, [this](const QVariantMap&) { ++heard; });
    }
};

void dispatchLoop(benchmark::State& state, const WsFrame& frame) {
    vontu::setPrintHook([](const QString&) {});
    WsService ws;
    Subscriber subscriber(ws);
    qint64 n = 0;
    for (auto _ : state) {
        ws.handleFrame(frame, ws.link().connectionGeneration());
        if (++n % 256 == 0) QCoreApplication::sendPostedEvents();
    }
    QCoreApplication::sendPostedEvents();
    if (subscriber.heard != n) state.SkipWithError("not every frame reached its stream");
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    vontu::setPrintHook(nullptr);
}

// The parse alone, as the link does it for a small text frame: the floor under the dispatch.
void BM_ReadNewMessageJsonText(benchmark::State& state) {
    const QString text = QString::fromUtf8(kNewMessage);
    for (auto _ : state) {
        auto map = vontu::parseJsonObject(text);
        benchmark::DoNotOptimize(map);
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadNewMessageJsonText);

void BM_DispatchNewMessageJsonText(benchmark::State& state) {
    dispatchLoop(state, WsFrame::fromText(QString::fromUtf8(kNewMessage)));
}
BENCHMARK(BM_DispatchNewMessageJsonText);

void BM_DispatchNewMessageEnvelope(benchmark::State& state) {
    const QVariantMap message = QJsonDocument::fromJson(kNewMessage).object().toVariantMap();
    dispatchLoop(state, WsFrame::fromBytes(vontu::encodeJsonEnvelope(message)));
}
BENCHMARK(BM_DispatchNewMessageEnvelope);

// A sync reply of about 1 MB: many stored messages of one conversation.
QString largeSyncReply() {
    QJsonArray messages;
    const QJsonObject one = QJsonDocument::fromJson(kNewMessage).object().value("data").toObject();
    QString text;
    for (int i = 0; text.size() < 1024 * 1024; ++i) {
        QJsonObject m = one;
        m.insert("seqId", 100000 + i);
        m.insert("id", QStringLiteral("msg_%1").arg(i));
        messages.append(m);
        if (i % 256 == 255) {
            text = QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "v3_batch_sync_response"}, {"data", QJsonObject{{"messages", messages}}}})
                                         .toJson(QJsonDocument::Compact));
        }
    }
    return text;
}

qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The event loop keeps turning while the frame is parsed on the worker: a zero timer notes the
// gap between consecutive turns; the longest gap is the longest stall, dispatch included. The
// same gap is also taken in CPU time of the loop's thread, which a busy machine does not inflate
// by preempting the thread.
void BM_LargeTextFrameStall(benchmark::State& state) {
    vontu::setPrintHook([](const QString&) {});
    const QString frame = largeSyncReply();
    double worstMs = 0;
    double worstCpuMs = 0;
    double worstTotalMs = 0;
    for (auto _ : state) {
        WsService ws;
        Subscriber subscriber(ws);
        QElapsedTimer sinceTurn;
        qint64 longestNs = 0;
        qint64 longestCpuNs = 0;
        qint64 cpuAtTurn = threadCpuNs();
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
            const qint64 cpu = threadCpuNs();
            longestCpuNs = std::max(longestCpuNs, cpu - cpuAtTurn);
            cpuAtTurn = cpu;
            sinceTurn.restart();
        });
        QElapsedTimer total;
        total.start();
        sinceTurn.start();
        turn.start();
        ws.handleFrame(WsFrame::fromText(frame), ws.link().connectionGeneration());
        while (subscriber.heard == 0) QCoreApplication::processEvents(QEventLoop::AllEvents);
        longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
        longestCpuNs = std::max(longestCpuNs, threadCpuNs() - cpuAtTurn);
        turn.stop();
        worstMs = std::max(worstMs, static_cast<double>(longestNs) / 1e6);
        worstCpuMs = std::max(worstCpuMs, static_cast<double>(longestCpuNs) / 1e6);
        worstTotalMs = std::max(worstTotalMs, static_cast<double>(total.nsecsElapsed()) / 1e6);
    }
    state.counters["frame_bytes"] = static_cast<double>(frame.toUtf8().size());
    state.counters["longest_stall_ms"] = worstMs;
    state.counters["longest_stall_cpu_ms"] = worstCpuMs;
    state.counters["parse_to_stream_ms"] = worstTotalMs;
    vontu::setPrintHook(nullptr);
}
BENCHMARK(BM_LargeTextFrameStall)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The day log and the store go into a home of the benchmark's own, as in the tests.
    QTemporaryDir home;
    vontu::bench::useHomeOf(home.path());
    QCoreApplication app(argc, argv);
    vontu::bench::useTestPlatform();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
