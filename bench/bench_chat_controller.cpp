// Benchmarks of the open conversation's model over a store file of 1,000,000 messages:
//  - opening a conversation of 200,000 messages (start until isLoading is false) beside the same
//    store reads run back to back, in the same run;
//  - an older page of 200 messages (named and merged) into a list of 20,000 rows;
//  - the store read of an idle catch-up tick (the conversation's newest number) beside the
//    grouped newest numbers of every conversation.
// The engine is not connected: what the opening sends waits in its queue.

#include "bench_drive.h"
#include "chat/chat_controller.h"
#include "chat/chat_rules.h"
#include "chat/chat_scroll_position.h"
#include "contacts/friend_api.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "store/local_database.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

using namespace vontu;

constexpr int kTotalMessages = 1000000;
constexpr int kBigConversation = 200000;
constexpr int kOtherConversations = 400;  // 2,000 messages each
constexpr int kBatch = 20000;
constexpr int kListRows = 20000;
constexpr int kPageRows = 200;
const QString kOwner = QStringLiteral("10001");
const QString kPeer = QStringLiteral("10002");
const QString kBig = QStringLiteral("d_10001_10002");

using bench::drive;
using bench::driveVoid;

QCoro::Task<> closeStore(LocalDatabase* store) {
    co_await store->closeForLogout();
}

QVariantMap message(const QString& conversation, qint64 seq, const QString& sender) {
    return {{"id", QStringLiteral("%1-%2").arg(conversation).arg(seq)}, {"conversationId", conversation}, {"seqId", seq},
            {"senderId", sender}, {"content", QStringLiteral("message %1").arg(seq)}, {"contentType", 0},
            {"createdAt", 1700000000000LL + seq * 1000}};
}

class StillScroll final : public ChatScrollPosition {
public:
    std::optional<double> offset() const override { return 0; }
    double maxExtent() const override { return 100000; }
    void jumpTo(double) override {}
    void animateTo(double, int) override {}
};

struct StoreFixture {
    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;
    std::unique_ptr<WsService> link;
    std::unique_ptr<FriendApi> friends;

    StoreFixture() {
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 5000});
        driveVoid(store->openForUser(kOwner));
        QVariantList conversations{QVariantMap{{"id", kBig}, {"type", 0}, {"peerUserId", kPeer}, {"serverMaxSeqId", kBigConversation}}};
        for (int c = 0; c < kOtherConversations; ++c)
            conversations << QVariantMap{{"id", QStringLiteral("g_%1").arg(c)}, {"type", 1}, {"serverMaxSeqId", 2000}};
        driveVoid(store->upsertConversations(conversations));
        driveVoid(store->upsertFriends({QVariantMap{{"userId", kPeer}, {"nickname", "Peer"}}}));
        QVariantList batch;
        auto flush = [&] {
            driveVoid(store->upsertMessages(batch));
            batch.clear();
        };
        for (qint64 s = 1; s <= kBigConversation; ++s) {
            batch << message(kBig, s, s % 2 ? kPeer : kOwner);
            if (batch.size() == kBatch) flush();
        }
        const int perOther = (kTotalMessages - kBigConversation) / kOtherConversations;
        for (int c = 0; c < kOtherConversations; ++c) {
            for (qint64 s = 1; s <= perOther; ++s) {
                batch << message(QStringLiteral("g_%1").arg(c), s, kPeer);
                if (batch.size() == kBatch) flush();
            }
        }
        if (!batch.isEmpty()) flush();
        WsEnvironment environment = WsEnvironment::process();
        environment.store = store.get();
        link = std::make_unique<WsService>(environment);
        link->currentUserNotifier().set(QVariantMap{{"id", kOwner}});
        friends = std::make_unique<FriendApi>(nullptr, store.get());
    }
    ~StoreFixture() {
        link.reset();
        QCoreApplication::processEvents();
        driveVoid(closeStore(store.get()));
    }
    std::unique_ptr<ChatController> controller() {
        return std::make_unique<ChatController>(QVariantMap{{"id", kBig}, {"type", 0}, {"peerId", kPeer}}, std::nullopt, false,
                                                ChatServices{link.get(), store.get(), friends.get(), nullptr, nullptr});
    }
};

std::unique_ptr<StoreFixture>& fixtureSlot() {
    static std::unique_ptr<StoreFixture> f;
    return f;
}

StoreFixture& fixture() {
    if (!fixtureSlot()) fixtureSlot() = std::make_unique<StoreFixture>();
    return *fixtureSlot();
}

QCoro::Task<> openingReads(StoreFixture* f) {
    (void)co_await f->store->getConversation(kBig);
    (void)co_await f->friends->getLocalFriends();
    (void)co_await f->store->getPinnedMessages(kBig);
    const qint64 cleared = co_await f->store->getClearedBeforeSeq(kBig);
    const QList<QVariantMap> page = co_await f->store->getMessagesPage(kBig, 30, std::nullopt, cleared);
    if (page.size() != 30) throw std::runtime_error("short page");
    (void)co_await f->store->getPendingMessages(kBig);
}

// The anchor: the store reads of an opening, one after the other, rows handed to the main thread.
void BM_OpeningStoreReads_200k(benchmark::State& state) {
    StoreFixture& f = fixture();
    for (auto _ : state) driveVoid(openingReads(&f));
}
BENCHMARK(BM_OpeningStoreReads_200k)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

// A controller made and started on the 200,000-message conversation until it stops loading.
void BM_OpenConversation_200k(benchmark::State& state) {
    StoreFixture& f = fixture();
    StillScroll scroll;
    for (auto _ : state) {
        std::unique_ptr<ChatController> c = f.controller();
        c->subscribePeerSignals();
        driveVoid(c->start(&scroll));
        if (c->isLoading() || c->rows().size() != 30) state.SkipWithError("the opening did not load its page");
        state.PauseTiming();
        c->dispose();
        c.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenConversation_200k)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

// An older page of 200 stored rows named and merged below a list of 20,000.
void BM_OlderPage200_Into20000(benchmark::State& state) {
    StoreFixture& f = fixture();
    std::unique_ptr<ChatController> c = f.controller();
    const MessageContext context{kOwner, nullptr, nullptr, 1800000000000LL};
    QList<QVariantMap> list;
    for (qint64 s = kBigConversation; s > kBigConversation - kListRows; --s) {
        QVariantMap row = message(kBig, s, kPeer);
        list << normaliseStoreRow({{"id", row.value("id")}, {"sender_id", kPeer}, {"seq_id", s}, {"content", row.value("content")},
                                   {"content_type", 0}, {"created_at", row.value("createdAt")}},
                                  context);
    }
    const qint64 below = kBigConversation - kListRows;
    QList<QVariantMap> stored;
    for (qint64 s = below; s > below - kPageRows; --s)
        stored << QVariantMap{{"id", QStringLiteral("%1-%2").arg(kBig).arg(s)}, {"sender_id", kPeer}, {"seq_id", s},
                              {"content", QStringLiteral("message %1").arg(s)}, {"content_type", 0}, {"created_at", 1700000000000LL + s * 1000}};
    for (auto _ : state) {
        state.PauseTiming();
        c->resetAfterHistoryCleared(0);  // nothing cleared: only the rows go
        c->mergeMessages(list);
        state.ResumeTiming();
        QList<QVariantMap> page;
        page.reserve(stored.size());
        for (const QVariantMap& row : stored) page << normaliseStoreRow(row, context);
        c->mergeMessages(page);
        c->notifyChanged();
        if (c->rows().size() != kListRows + kPageRows) state.SkipWithError("page not merged");
    }
    c->dispose();
}
BENCHMARK(BM_OlderPage200_Into20000)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

// What an idle catch-up tick asks the store: the newest number of the open conversation.
void BM_IdleTickRead(benchmark::State& state) {
    StoreFixture& f = fixture();
    for (auto _ : state)
        if (drive(f.store->getMaxSeqId(kBig)) != kBigConversation) state.SkipWithError("wrong newest number");
}
BENCHMARK(BM_IdleTickRead)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

// Beside it: the newest numbers of every conversation, grouped over the whole table.
void BM_GetMaxSeqIds(benchmark::State& state) {
    StoreFixture& f = fixture();
    for (auto _ : state) {
        auto all = drive(f.store->getMaxSeqIds());
        if (all.size() != kOtherConversations + 1) state.SkipWithError("wrong number of conversations");
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_GetMaxSeqIds)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Nothing of the user's own settings is read or written.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VontuBench"));
    vontu::setPrintHook([](const QString&) {});
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    fixtureSlot().reset();  // its store closes on the event loop, while the application lives
    return 0;
}
