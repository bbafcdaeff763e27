// Benchmarks of the chats list view (offscreen) over 5,000 stored conversations:
//  - scrolling: the viewport moved by a step and painted, frame after frame, beside a bare
//    QListView over a QStringListModel of the same titles, same size, same steps, in the same run
//    (median and 99th percentile of one frame);
//  - live new messages at 200 per second for 10 s through the real list controller, its model and
//    the shown view: rows the model told the view about and rows painted per event, and the
//    longest stall of the event loop (painting included).

#include "bench_drive.h"
#include "chat_list/chat_list_view.h"
#include "chat_list/conversation_list_model.h"
#include "chat_list/conversation_tile_text.h"
#include "chat_list_fixture.h"
#include "diagnostics/print_hook.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QListView>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStringListModel>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vontu;

constexpr int kFrames = 2000;
constexpr int kStepPx = 23;  // about a third of a row: rows are cut at both edges in most frames
constexpr QSize kViewport(360, 720);
constexpr int kEventsPerSecond = 200;
constexpr int kLiveSeconds = 10;

using bench::fixtureSlot;
using bench::kConversations;
using bench::lazyFixture;
using bench::ListFixture;

// The list loaded from the store, its model and the view, shown at the size of a list pane.
struct ViewFixture {
    ListFixture& list = lazyFixture<ListFixture>();
    std::unique_ptr<ConversationListModel> model;
    std::unique_ptr<ChatListView> view;
    QStringListModel titles;
    std::unique_ptr<QListView> bare;

    ViewFixture() {
        bench::driveVoid(list.controller->loadLocalConversations());
        model = std::make_unique<ConversationListModel>(&list.controller->list());
        model->flush();
        view = std::make_unique<ChatListView>(model.get());
        view->resize(kViewport);
        view->show();
        QStringList names;
        names.reserve(model->conversationCount());
        for (int i = 0; i < model->conversationCount(); ++i) names << tiletext::titleOf(model->mapAt(i));
        titles.setStringList(names);
        bare = std::make_unique<QListView>();
        bare->setModel(&titles);
        bare->setUniformItemSizes(true);
        bare->resize(kViewport);
        bare->show();
        QCoreApplication::processEvents();
    }
};

ViewFixture& fixture() {
    return lazyFixture<ViewFixture>();
}

// Frame after frame: the scroll bar moved down by a step (back to the top at the end) and the
// viewport painted at once; the time of each frame.
void scrollFrames(benchmark::State& state, QAbstractScrollArea* area) {
    QScrollBar* bar = area->verticalScrollBar();
    if (bar->maximum() <= 0) return state.SkipWithError("nothing to scroll");
    std::vector<double> frames;
    frames.reserve(kFrames);
    for (auto _ : state) {
        frames.clear();
        for (int i = 0; i < kFrames; ++i) {
            QElapsedTimer one;
            one.start();
            const int next = bar->value() + kStepPx;
            bar->setValue(next > bar->maximum() ? 0 : next);
            area->viewport()->repaint();
            frames.push_back(static_cast<double>(one.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(frames.begin(), frames.end());
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["p99_ms"] = frames[frames.size() * 99 / 100];
    state.counters["rows"] = static_cast<double>(area == fixture().view.get() ? fixture().model->conversationCount()
                                                                              : fixture().titles.rowCount());
}

void BM_ScrollBareListView_5000(benchmark::State& state) {
    scrollFrames(state, fixture().bare.get());
}
BENCHMARK(BM_ScrollBareListView_5000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

void BM_ScrollChatListView_5000(benchmark::State& state) {
    if (fixture().model->conversationCount() != kConversations) return state.SkipWithError("wrong number of conversations");
    scrollFrames(state, fixture().view.get());
}
BENCHMARK(BM_ScrollChatListView_5000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

// Counts the rows each paint of the viewport covers.
class PaintedRows final : public QObject {
public:
    explicit PaintedRows(QListView* view) : _view(view) { view->viewport()->installEventFilter(this); }
    qint64 rows = 0;
    qint64 paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        ++paints;
        const int height = std::max(1, _view->sizeHintForRow(0));
        for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
            const int first = r.top() / height;
            const int last = r.bottom() / height;
            rows += last - first + 1;
        }
        return false;
    }

private:
    QListView* _view;
};

// 200 incoming messages a second to random conversations for 10 s, each published by the engine,
// handled by the controller, passed on by the model and painted by the shown view (at the top, as
// a user sees the list). The loop's 5 ms timer sends them; a tick later than that by more than
// the interval is a stall.
void BM_LiveMessagesPainted_200PerSecond(benchmark::State& state) {
    ViewFixture& f = fixture();
    if (!f.list.live) {
        f.list.live = true;
        f.list.controller->init();
        QElapsedTimer settle;
        settle.start();
        while (f.list.controller->isLoading() || settle.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    f.view->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, kConversations - 1);
    static qint64 seq = 100000;
    PaintedRows painted(f.view.get());
    for (auto _ : state) {
        const int total = kEventsPerSecond * kLiveSeconds;
        int sent = 0;
        qint64 longestGap = 0;
        painted.rows = 0;
        painted.paints = 0;
        f.model->takeChangedRowCount();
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
            emit f.list.link->syncEventStream(bench::liveMessageEvent(QStringLiteral("conv_%1").arg(pick(random)), ++seq));
            if (++sent >= total) loop.quit();
        });
        ticker.start();
        loop.exec();
        ticker.stop();
        // The last events' repaints.
        QCoreApplication::processEvents();
        state.counters["rows_told_per_event"] = static_cast<double>(f.model->takeChangedRowCount()) / total;
        state.counters["rows_painted_per_event"] = static_cast<double>(painted.rows) / total;
        state.counters["visible_rows"] = static_cast<double>(f.view->viewport()->height()) / std::max(1, f.view->sizeHintForRow(0));
        state.counters["stall_ms"] = static_cast<double>(longestGap) / 1e6 - 1000.0 / kEventsPerSecond;
        state.PauseTiming();
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveMessagesPainted_200PerSecond)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VontuBench"));
    vontu::setPrintHook([](const QString&) {});
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    fixtureSlot<ViewFixture>().reset();
    fixtureSlot<ListFixture>().reset();
    return 0;
}
