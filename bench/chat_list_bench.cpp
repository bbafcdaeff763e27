// Benchmarks of the chats list model over a store of 5,000 conversations on a real file:
//  - loadLocalConversations (store read, maps built, list replaced and sorted) beside
//    LocalDatabase::getConversations alone, in the same run;
//  - live new messages at 200 per second over the 5,000 rows for 10 s: the time to handle one
//    event (median and 99th percentile) and the longest stall of the event loop meanwhile.

#include "bench_drive.h"
#include "chat_list/chat_list_controller.h"
#include "contacts/friend_api.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "store/local_database.h"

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

constexpr int kConversations = 5000;
constexpr int kMessagesPerConversation = 5;
constexpr int kEventsPerSecond = 200;
constexpr int kLiveSeconds = 10;
const QString kOwner = QStringLiteral("10001");

using bench::drive;
using bench::driveVoid;

QCoro::Task<> closeStore(LocalDatabase* store) {
    co_await store->closeForLogout();
}

// 5,000 conversations (a quarter groups, one in fifty pinned) with a few messages each.
struct ListFixture {
    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;
    std::unique_ptr<WsService> link;
    std::unique_ptr<FriendApi> friends;
    std::unique_ptr<ChatListController> controller;
    bool live = false;

    ListFixture() {
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 5000});
        driveVoid(store->openForUser(kOwner));
        QVariantList conversations;
        QVariantList messages;
        for (int i = 0; i < kConversations; ++i) {
            const bool group = i % 4 == 0;
            const QString id = QStringLiteral("conv_%1").arg(i);
            conversations << QVariantMap{{"id", id},
                                         {"type", group ? 1 : 0},
                                         {"peerUserId", QStringLiteral("%1").arg(20000 + i)},
                                         {"peerUserName", QStringLiteral("Peer %1").arg(i)},
                                         {"groupName", group ? QVariant(QStringLiteral("Group %1").arg(i)) : QVariant()},
                                         {"lastMessageTime", 1700000000000LL + i * 1000},
                                         {"lastMessageContent", QStringLiteral("server preview %1").arg(i)},
                                         {"unreadCount", i % 7},
                                         {"pinned", i % 50 == 0}};
            for (int m = 1; m <= kMessagesPerConversation; ++m)
                messages << QVariantMap{{"id", QStringLiteral("%1-%2").arg(id).arg(m)}, {"conversationId", id}, {"seqId", m},
                                        {"senderId", QStringLiteral("%1").arg(20000 + i)}, {"content", QStringLiteral("text %1").arg(m)},
                                        {"contentType", 0}, {"createdAt", 1700000000000LL + i * 1000 - 100 + m}};
        }
        driveVoid(store->upsertConversations(conversations));
        driveVoid(store->upsertMessages(messages));
        WsEnvironment environment = WsEnvironment::process();
        environment.store = store.get();
        link = std::make_unique<WsService>(environment);
        friends = std::make_unique<FriendApi>(nullptr, store.get());
        controller = std::make_unique<ChatListController>(ChatListServices{link.get(), store.get(), friends.get(), kOwner});
    }
    ~ListFixture() {
        controller.reset();
        QCoreApplication::processEvents();
        driveVoid(closeStore(store.get()));
    }
};

std::unique_ptr<ListFixture>& fixtureSlot() {
    static std::unique_ptr<ListFixture> fixture;
    return fixture;
}

ListFixture& fixture() {
    if (!fixtureSlot()) fixtureSlot() = std::make_unique<ListFixture>();
    return *fixtureSlot();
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
        if (f.controller->chats().size() != kConversations) state.SkipWithError("wrong number of conversations");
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
            const QVariantMap event{{"type", "new_message"},
                                    {"data", QVariantMap{{"id", QStringLiteral("live-%1").arg(seq)},
                                                         {"conversationId", id},
                                                         {"seqId", ++seq},
                                                         {"senderId", "20001"},
                                                         {"senderName", "Peer"},
                                                         {"content", QStringLiteral("live %1").arg(seq)},
                                                         {"contentType", 0},
                                                         {"createdAt", 1800000000000LL + seq}}}};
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
    fixtureSlot().reset();
    return 0;
}
