// Parse of a realistic "new_message" text frame with QJsonDocument, without dispatch: the floor
// under the link's per-frame cost.

#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

// Parses the same UTF-8 frame from its bytes in each iteration, then reads the fields a receiver
// needs first: the type, the data object and its sequence number. Nothing is kept between
// iterations except a running sum.
const QByteArray kFrame = R"({"type":"new_message","data":{"id":"msg_8f1c2a7e","clientMessageId":"5f0e6a4e-2b7d-4a8e-9d35-1c0a7b6e9f21","conversationId":"conv_10001_10002","seqId":48213,"senderId":"10002","senderName":"Bob 鲍勃","senderAvatar":"https://oss.vontu.app/avatar/10002.jpg","contentType":0,"content":"今晚的发布先别合并，等 CI 绿了再说 👍 see https://example.com/pr/42","mentions":[],"replyTo":null,"createdAt":1765800000123,"isRecalled":false,"extra":{"platform":"windows","deviceId":"d-1f2e3d4c"}}})";

void BM_ParseNewMessageFrame(benchmark::State& state) {
    qint64 seq = 0;
    for (auto _ : state) {
        const QJsonObject frame = QJsonDocument::fromJson(kFrame).object();
        const QJsonObject data = frame.value(QLatin1String("data")).toObject();
        // The sum gives the parsed number a use, so the compiler cannot drop the read; toInteger
        // keeps all 64 bits.
        seq += data.value(QLatin1String("seqId")).toInteger();
        benchmark::DoNotOptimize(frame.value(QLatin1String("type")).toString());
    }
    benchmark::DoNotOptimize(seq);
    state.SetItemsProcessed(state.iterations());
    // kIsRate divides the count by the run's measured time.
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseNewMessageFrame);

}  // namespace

BENCHMARK_MAIN();
