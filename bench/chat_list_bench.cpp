// Benchmarks of the chats list model over a store of 5,000 conversations on a real file:
//  - loadLocalConversations (store read, maps built, list replaced and sorted) beside
//    LocalDatabase::getConversations alone, in the same run;
//  - live new messages at 200 per second over the 5,000 rows for 10 s: the time to handle one
//    event (median and 99th percentile) and the longest stall of the event loop meanwhile.

#include "bench_drive.h"
#include "chat_list_fixture.h"
#include "diagnostics/print_hook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace vontu;

constexpr int kEventsPerSecond = 200;
constexpr int kLiveSeconds = 10;

using bench::drive;
using bench::driveVoid;
using bench::fixtureSlot;
using bench::kConversations;
using bench::lazyFixture;
using bench::ListFixture;

ListFixture& fixture() {
    return lazyFixture<ListFixture>();
}

// The anchor: the store's list query alone, rows handed to the main thread.
void BM_GetConversations_5000(benchmark::State& state) {
    ListFixture& f = fixture();
    for (auto _ : state) {
        auto rows = drive(f.store->getConversations());
        if (rows.size() != kConversations) state.SkipWithError("wrong number of conversations");
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        rows.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GetConversations_5000)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

// The same read through the list model: maps built, list replaced and sorted, listeners told.
void BM_LoadLocalConversations_5000(benchmark::State& state) {
    ListFixture& f = fixture();
    for (auto _ : state) {
        driveVoid(f.controller->loadLocalConversations());
        if (f.controller->list().size() != kConversations) state.SkipWithError("wrong number of conversations");
    }
}
BENCHMARK(BM_LoadLocalConversations_5000)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

// 200 incoming messages a second to random conversations for 10 s, each published by the engine
// and handled by the list (preview, unread count, move to the top, store write started). The
// event loop's timer ticks every 5 ms; a tick later than that by more than the interval is a stall.
void BM_LiveMessages_200PerSecond(benchmark::State& state) {
    ListFixture& f = fixture();
    if (!f.live) {
        // Subscribed once; its own first load runs to its end before anything is measured.
        f.live = true;
        f.controller->init();
        QElapsedTimer settle;
        settle.start();
        while (f.controller->isLoading() || settle.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, kConversations - 1);
    // Every message is newer than the last, across repetitions too, as on a live link.
    static qint64 seq = 1000;
    for (auto _ : state) {
        std::vector<double> handling;
        handling.reserve(kEventsPerSecond * kLiveSeconds);
        qint64 longestGap = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        QEventLoop loop;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1000 / kEventsPerSecond);
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
            const QString id = QStringLiteral("conv_%1").arg(pick(random));
            ++seq;
            const QVariantMap event = bench::liveMessageEvent(id, seq);
            QElapsedTimer one;
            one.start();
            emit f.link->syncEventStream(event);  // as the engine publishes a received message
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            handling.push_back(static_cast<double>(one.nsecsElapsed()) / 1000.0);
            if (handling.size() >= static_cast<size_t>(kEventsPerSecond * kLiveSeconds)) loop.quit();
        });
        ticker.start();
        loop.exec();
        ticker.stop();
        std::sort(handling.begin(), handling.end());
        state.counters["median_us"] = handling[handling.size() / 2];
        state.counters["p99_us"] = handling[handling.size() * 99 / 100];
        state.counters["stall_ms"] = static_cast<double>(longestGap) / 1e6 - 1000.0 / kEventsPerSecond;
        // Let the store finish the writes started, so that the next run starts idle.
        state.PauseTiming();
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveMessages_200PerSecond)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VontuBench"));
    vontu::setPrintHook([](const QString&) {});
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    fixtureSlot<ListFixture>().reset();
    return 0;
}
