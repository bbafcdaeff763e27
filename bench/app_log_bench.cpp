// appLog on the main thread with the daily file sink on: the cost of one call, and how long the
// event loop is held up while a burst of lines drains to disk.

#include "diagnostics/app_log.h"
#include "diagnostics/file_sink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int kBurst = 100000;

const QString kLine = QStringLiteral("[WS RECV] new_message conv=conv_10001_10002 seq=48213 sender=10002 len=64");

// One burst of 100k calls, each timed; then the event loop runs with a 1 ms timer until the sink
// has written everything, and the longest gap between two timer ticks is the stall.
void BM_AppLogBurstWithFileSink(benchmark::State& state) {
    std::vector<qint64> costs(kBurst);
    double medianNs = 0;
    double p99Ns = 0;
    double maxStallMs = 0;
    double drainMs = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            vontu::appLog(kLine);
            costs[static_cast<size_t>(i)] =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        }
        state.PauseTiming();
        std::sort(costs.begin(), costs.end());
        medianNs = static_cast<double>(costs[kBurst / 2]);
        p99Ns = static_cast<double>(costs[kBurst * 99 / 100]);

        // The drain: the loop keeps ticking while the worker writes; the flush completion is the
        // sink's own "everything written" signal.
        QElapsedTimer sinceTick;
        QElapsedTimer drain;
        qint64 longest = 0;
        bool drained = false;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        auto flushed = [](bool* flag) -> QCoro::Task<> {
            co_await vontu::FileSink::instance().flush();
            *flag = true;
        };
        drain.start();
        sinceTick.start();
        tick.start(1);
        flushed(&drained);
        while (!drained) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        tick.stop();
        drainMs = static_cast<double>(drain.elapsed());
        // A 1 ms timer: a gap is the tick interval plus whatever held the loop up.
        maxStallMs = static_cast<double>(longest) / 1e6;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.counters["median_ns_per_call"] = medianNs;
    state.counters["p99_ns_per_call"] = p99Ns;
    state.counters["max_loop_gap_ms"] = maxStallMs;
    state.counters["drain_ms"] = drainMs;
}
BENCHMARK(BM_AppLogBurstWithFileSink)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QCoreApplication app(argc, argv);
    if (!vontu::FileSink::instance().initNow()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vontu::FileSink::instance().waitIdle();
    return 0;
}
