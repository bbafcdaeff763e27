// The chat's message list offscreen at 1200 x 800 over 20,000 loaded text rows (real row widgets:
// day label, divider, bubble), in the same run as a QListView with a plain text delegate over the
// same texts:
//  - one frame of scrolling a viewport at a time (move, lay out, paint), both lists;
//  - the first paint of the list (rows set, laid out, painted);
//  - 30 older rows prepended while reading in the middle, with the pixels the view moved
//    (counter "moved_px", 0 when nothing on screen moved).

#include "chat/chat_message_row_props.h"
#include "chat/message_list_rules.h"
#include "chat/views/chat_message_row.h"
#include "chat/views/message_list_view.h"
#include "message_views/message_bubble.h"
#include "platform/clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vontu;

constexpr int kRows = 20000;
constexpr int kPrepend = 30;
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
// 2026-01-01T00:00:00Z.
constexpr qint64 kNowMs = 1767225600000;

// Rows come out with falling sequence numbers, from firstSeq down to firstSeq - count + 1. The
// generator is seeded with a constant on each call, so two calls with the same arguments give the
// same texts; the two scroll benchmarks rely on this to compare like with like.
QList<QVariantMap> makeMessages(int count, int firstSeq) {
    std::mt19937 random(7);
    const QStringList words = {"你好", "明天见", "hello", "ok", "会议改到三点", "收到", "看一下这个文档", "👍", "没问题", "稍等"};
    QList<QVariantMap> out;
    for (int i = 0; i < count; ++i) {
        const qint64 seq = firstSeq - i;
        QString text;
        const int n = 1 + int(random() % 24);
        for (int w = 0; w < n; ++w) text += words[int(random() % words.size())] + QLatin1Char(' ');
        // Neighbouring rows lie 90 seconds apart, so 960 rows make a day and 20,000 rows span
        // almost 21 days. Sequence numbers of zero and below continue the same line further back,
        // and every fourth row is the user's own.
        out << QVariantMap{{"id", QStringLiteral("m%1").arg(seq)}, {"seqId", seq}, {"text", text}, {"contentType", 0},
                           {"senderId", seq % 4 == 0 ? "me" : "u2"}, {"isMe", seq % 4 == 0}, {"senderName", "小王"},
                           {"createdAt", kNowMs - qint64(kRows - seq) * 90000}, {"time", "09:30"}};
    }
    return out;
}

// Rows newest first, bound straight to the row widgets (no controller). Each row's key is made
// when the row comes in, as the controller's rows keep theirs.
class BenchSource final : public MessageListSource {
public:
    QList<QVariantMap> rows;
    std::vector<QString> keys;
    void append(const QList<QVariantMap>& older) {
        for (const QVariantMap& m : older) {
            // The size before the append is the index this row is about to get. Keys and rows must
            // grow in step, since key() looks up by row index.
            keys.push_back(messageRowKey(m, int(rows.size())));
            rows.append(m);
        }
    }
    int count() const override { return int(rows.size()); }
    QString key(int i) const override { return keys[size_t(i)]; }
    QString layoutKey(int i) const override { return rows[i].value("text").toString(); }
    QWidget* createRow(int, QWidget* parent) override { return new ChatMessageRow(parent); }
    // The cast holds because createRow makes nothing but ChatMessageRow.
    void bindRow(QWidget* w, int i) override {
        MessageRowProps p;
        p.message = rows[i];
        p.myUserId = QStringLiteral("me");
        // Rows run newest first, so the older neighbour is at i + 1; the last row has none and
        // passes null to dayLabel.
        const QVariantMap* older = i + 1 < rows.size() ? &rows[i + 1] : nullptr;
        static_cast<ChatMessageRow*>(w)->bind(std::move(p), dayLabel(rows[i], older, kNowMs), false);
    }
    // Integer division adds 22 only for each full half width: at width 1200, 39 characters give
    // 585 / 600 = 0 and a height of 62, while 40 give 600 / 600 = 1 and 84. The max keeps a width
    // below 2 from dividing by zero.
    int estimateHeight(int i, int width) const override {
        const int chars = int(rows[i].value("text").toString().size());
        return 62 + 22 * (chars * 15 / std::max(1, width / 2));
    }
};

// The view holds a pointer to the source, so the source is declared first and destroyed last.
// Events are processed here so that those pending from showing the window don't fall into the
// first timed frame.
struct ListFixture {
    BenchSource source;
    std::unique_ptr<MessageListView> view;
    ListFixture() {
        source.append(makeMessages(kRows, kRows));
        view = std::make_unique<MessageListView>(&source);
        view->resize(kWidth, kHeight);
        view->show();
        view->reload();
        QApplication::processEvents();
    }
};

// The median of the frames of one repetition, in milliseconds (counter "median_frame_ms").
class FrameTimes {
public:
    void start() { _timer.start(); }
    void stop() { _ns.push_back(_timer.nsecsElapsed()); }
    void report(benchmark::State& state) {
        if (_ns.empty()) return;
        // Only the middle element needs its sorted place, so a full sort is spared. With 200
        // frames it is index 100, the upper of the two middle values.
        std::nth_element(_ns.begin(), _ns.begin() + qsizetype(_ns.size() / 2), _ns.end());
        state.counters["median_frame_ms"] = double(_ns[_ns.size() / 2]) / 1e6;
    }

private:
    QElapsedTimer _timer;
    std::vector<qint64> _ns;
};

void BM_MessageListScrollFrame(benchmark::State& state) {
    ListFixture f;
    qint64 offset = 0;
    FrameTimes frames;
    for (auto _ : state) {
        frames.start();
        offset += f.view->viewport()->height();
        if (offset > f.view->maxExtent()) offset = 0;
        f.view->jumpTo(offset);
        // repaint() paints before it returns, so the painting falls inside the measured frame;
        // update() would only schedule it.
        f.view->viewport()->repaint();
        frames.stop();
    }
    frames.report(state);
}

void BM_QListViewScrollFrame(benchmark::State& state) {
    QStringList texts;
    for (const QVariantMap& m : makeMessages(kRows, kRows)) texts << m.value("text").toString();
    QStringListModel model(texts);
    // The default delegate: the display text, word-wrapped, nothing else.
    QListView view;
    view.setModel(&model);
    view.setWordWrap(true);
    // Scroll bar values are then pixels, so adding the viewport's height below moves one
    // screenful; per item, the same step would skip hundreds of rows.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(kWidth, kHeight);
    view.show();
    QApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    FrameTimes frames;
    for (auto _ : state) {
        frames.start();
        int next = bar->value() + view.viewport()->height();
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        view.viewport()->repaint();
        frames.stop();
    }
    frames.report(state);
}

void BM_MessageListFirstPaint(benchmark::State& state) {
    // Made once outside the loop, so generating the texts isn't timed; filling the source and
    // making its keys is.
    const QList<QVariantMap> rows = makeMessages(kRows, kRows);
    for (auto _ : state) {
        BenchSource source;
        source.append(rows);
        MessageListView view(&source);
        view.resize(kWidth, kHeight);
        view.show();
        view.reload();
        view.viewport()->repaint();
        state.PauseTiming();
        view.hide();
        state.ResumeTiming();
    }
}

// Older rows go at the end of the source, because it is ordered newest first. Only reload() is
// timed; adding the rows and measuring the shift happen while the clock is paused.
void BM_MessageListPrepend30(benchmark::State& state) {
    ListFixture f;
    f.view->jumpTo(f.view->maxExtent() / 2);
    // Numbered from 0 downwards, so their ids don't collide with the loaded 1 to 20,000. The
    // 12,000 rows last for 400 passes, and the registration below asks for 100.
    QList<QVariantMap> older = makeMessages(kPrepend * 400, 0);
    int next = 0;
    double moved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (next + kPrepend > older.size()) state.SkipWithError("out of older rows");
        // One built row serves as the marker: its top is noted before the reload and compared
        // after it, found again by key.
        const QString key = f.view->builtKeys().first();
        const int top = f.view->rowWidget(key)->geometry().top();
        f.source.append(older.mid(next, kPrepend));
        next += kPrepend;
        state.ResumeTiming();
        f.view->reload();
        state.PauseTiming();
        QWidget* row = f.view->rowWidget(key);
        // A marker row that no longer has a widget counts as a shift of 1e9, so losing it can't
        // pass for standing still. The largest shift of all passes is kept.
        moved = std::max(moved, row ? double(std::abs(row->geometry().top() - top)) : 1e9);
        state.ResumeTiming();
    }
    state.counters["moved_px"] = moved;
}

BENCHMARK(BM_MessageListScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_QListViewScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MessageListFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MessageListPrepend30)->Unit(benchmark::kMillisecond)->Iterations(100)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen when QApplication is constructed, so this must come first. A
    // value already set in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
