// The contact index over 5,000 friends (Chinese names with characters of several readings, Latin
// names, names starting with digits or emoji):
// - the build of the buckets and search forms beside ICU's transliteration of the same names
//   alone, in the same run (the build should cost at most twice the transliteration);
// - one keystroke's search over the built forms: median and 99th percentile of single searches;
// - the longest stall of the main event loop while a build runs on its worker and is taken over.

#include "contacts/contact_index.h"
#include "platform/pinyin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

using vontu::ContactGroups;
using vontu::ContactIndex;
using vontu::ContactSearchResults;

constexpr int kFriends = 5000;

// Surnames and given-name characters, among them characters whose reading depends on the word
// (重, 长, 行, 乐, 曾, 单, 解, 朴, 区, 查, 仇).
const QStringList kSurnames = QString::fromUtf8(
    "张 王 李 赵 钱 孙 周 吴 郑 冯 陈 褚 卫 蒋 沈 韩 杨 朱 秦 许 何 吕 施 曾 单 解 朴 区 查 仇 乐 重 长 欧阳 司马 诸葛 上官").split(' ');
const QString kGiven = QString::fromUtf8("伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英行乐重庆长安银行音乐");
const QStringList kLatin = {"Alice", "Bob", "Carol", "David", "Emma", "Frank", "Grace", "Henry", "Ivy", "Jack", "Kevin", "Lily", "zoe"};
const QStringList kEmoji = {QString::fromUtf8("😀"), QString::fromUtf8("🐱"), QString::fromUtf8("🌸"), QString::fromUtf8("🚀")};

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_contact_index";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

QList<QVariantMap> friendRecords() {
    std::mt19937 random(20260101);
    QList<QVariantMap> out;
    out.reserve(kFriends);
    for (int i = 0; i < kFriends; ++i) {
        QString name;
        switch (i % 10) {
        case 0: name = kLatin.at(random() % kLatin.size()) + QLatin1Char(' ') + QString::number(i); break;
        case 1: name = QString::number(random() % 1000) + QString::fromUtf8("号 ") + kGiven.at(random() % kGiven.size()); break;
        case 2: name = kEmoji.at(random() % kEmoji.size()) + kLatin.at(random() % kLatin.size()); break;
        default: {
            name = kSurnames.at(random() % kSurnames.size());
            const int given = 1 + static_cast<int>(random() % 2);
            for (int g = 0; g < given; ++g) name += kGiven.at(random() % kGiven.size());
        }
        }
        out.append({{"userId", QString::number(100000 + i)}, {"id", QString::number(i)}, {"displayName", name},
                    {"username", QStringLiteral("user%1").arg(i)}, {"conversationId", QStringLiteral("d_%1").arg(i)}});
    }
    return out;
}

const QList<QVariantMap>& records() {
    static const QList<QVariantMap> list = friendRecords();
    return list;
}

// ICU's transliteration of the same names, nothing else.
void BM_RawTransliteration(benchmark::State& state) {
    vontu::transliterateToLatin(QStringLiteral("预热"));  // builds the transliterator outside the timing
    for (auto _ : state) {
        int length = 0;
        for (const QVariantMap& r : records()) length += static_cast<int>(vontu::transliterateToLatin(r.value("displayName").toString()).size());
        benchmark::DoNotOptimize(length);
    }
    state.counters["names"] = kFriends;
}
BENCHMARK(BM_RawTransliteration)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole build with a cold cache: contact maps, buckets, every name's forms.
void BM_IndexBuildCold(benchmark::State& state) {
    vontu::transliterateToLatin(QStringLiteral("预热"));
    for (auto _ : state) {
        QHash<QString, vontu::NameForms> cache;
        const ContactGroups groups = vontu::groupFriends(records(), &cache);
        benchmark::DoNotOptimize(groups.size());
    }
    state.counters["names"] = kFriends;
}
BENCHMARK(BM_IndexBuildCold)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A rebuild of the same list: the forms come from the cache.
void BM_IndexRebuildWarm(benchmark::State& state) {
    QHash<QString, vontu::NameForms> cache;
    vontu::groupFriends(records(), &cache);
    for (auto _ : state) {
        const ContactGroups groups = vontu::groupFriends(records(), &cache);
        benchmark::DoNotOptimize(groups.size());
    }
}
BENCHMARK(BM_IndexRebuildWarm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One keystroke: a single search over the 5,000 forms, for queries of the kinds users type.
void BM_SearchKeystroke(benchmark::State& state) {
    const ContactGroups groups = vontu::groupFriends(records());
    const QStringList queries = {"z", "zh", "zhang", "zs", QString::fromUtf8("张"), "user4", "alice", " wang", "7", "chongqing",
                                 "xyz", "l", "li", QString::fromUtf8("重庆"), "ouyang", "q"};
    std::vector<double> micros;
    for (auto _ : state) {
        for (const QString& q : queries) {
            const auto start = std::chrono::steady_clock::now();
            const QList<int> hits = ContactSearchResults::filter(groups.allContacts, q);
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            benchmark::DoNotOptimize(hits.size());
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros.at(micros.size() / 2);
    state.counters["p99_us"] = micros.at(std::min(micros.size() - 1, micros.size() * 99 / 100));
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Letting go of the groups of a list that a newer build replaced (on the main thread).
void BM_ReleaseGroups(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto groups = std::make_unique<ContactGroups>(vontu::groupFriends(records()));
        state.ResumeTiming();
        groups.reset();
    }
}
BENCHMARK(BM_ReleaseGroups)->Unit(benchmark::kMillisecond)->Iterations(20);

// Turns the main loop with a zero timer until done() holds and returns the longest gap between
// two turns, in milliseconds.
template <typename Done>
double longestGapMs(Done done) {
    QElapsedTimer sinceTurn;
    qint64 longestNs = 0;
    QEventLoop loop;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
        if (done()) loop.quit();
    });
    sinceTurn.start();
    turn.start();
    loop.exec();
    return static_cast<double>(longestNs) / 1e6;
}

QCoro::Task<> buildInto(ContactIndex& index, std::optional<ContactGroups>& out, bool& done) {
    out = co_await index.build(records());
    done = true;
}

// The main loop while a build runs: the longest gap between two turns is the longest stall, the
// taking over of the finished build included (the groups are kept, as the page keeps them). The
// same loop turning for as long without a build gives the stalls the machine itself causes.
void BM_BuildLongestStall(benchmark::State& state) {
    app();
    vontu::transliterateToLatin(QStringLiteral("预热"));
    double longestMs = 0;
    double idleMs = 0;
    for (auto _ : state) {
        ContactIndex index;  // a cold cache each time
        std::optional<ContactGroups> groups;
        bool done = false;
        const auto start = std::chrono::steady_clock::now();
        QCoro::Task<> task = buildInto(index, groups, done);
        const double gap = longestGapMs([&] { return done; });
        const auto took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        longestMs = std::max(longestMs, gap);
        const auto idleUntil = std::chrono::steady_clock::now() + took;
        idleMs = std::max(idleMs, longestGapMs([&] { return std::chrono::steady_clock::now() >= idleUntil; }));
    }
    state.counters["longest_stall_ms"] = longestMs;
    state.counters["idle_loop_longest_gap_ms"] = idleMs;
}
BENCHMARK(BM_BuildLongestStall)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
