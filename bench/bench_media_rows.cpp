// The message list offscreen at 1200 x 800: one frame of scrolling a viewport at a time (move,
// lay out, paint) through 2,000 media rows (pictures, videos, stickers, files, cards and chains as
// their bubbles, pictures decoded once beforehand so the caches are warm) and, in the same run,
// through 2,000 text rows built by the same content dispatch.

#include "chat/pending_seq_id.h"
#include "chat/views/message_list_view.h"
#include "message_views/media_bubble_install.h"
#include "message_views/message_content_views.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace vontu;

constexpr int kRows = 2000;
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kPictures = 12;

QString compact(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// The user's own pending rows may name local files: the pictures come from a folder of the run.
QList<QVariantMap> mediaRows(const QStringList& pictures) {
    QList<QVariantMap> rows;
    for (int i = 0; i < kRows; ++i) {
        const QString picture = pictures[i % pictures.size()];
        QVariantMap row{{"id", QStringLiteral("m%1").arg(i)}, {"clientMessageId", QStringLiteral("c%1").arg(i)},
                        {"seqId", double(kPendingSeqId)}};
        switch (i % 6) {
        case 0:
            row.insert("contentType", 1);
            row.insert("content", compact({{"url", picture}, {"width", 640}, {"height", 480 + (i % 5) * 100}}));
            break;
        case 1:
            row.insert("contentType", 3);
            row.insert("content", compact({{"url", "https://v.example/a.mp4"}, {"thumbnail", picture}, {"width", 1280},
                                           {"height", 720}}));
            break;
        case 2:
            row.insert("contentType", 8);
            row.insert("content", compact({{"url", picture}}));
            break;
        case 3:
            row.insert("contentType", 4);
            row.insert("content", compact({{"url", "https://f.example/r.pdf"}, {"name", QStringLiteral("季度报告-%1.pdf").arg(i)},
                                           {"size", 1048576 + i}}));
            break;
        case 4:
            row.insert("contentType", 13);
            row.insert("content", compact({{"name", "Carol"}, {"title", "CTO"}, {"company", "Acme"}}));
            break;
        default:
            row.insert("contentType", 18);
            row.insert("content", compact({{"title", "周末爬山"}, {"entryCount", 3},
                                           {"entries", QJsonArray{QJsonObject{{"seq", 1}, {"userName", "A"}, {"text", "我"}},
                                                                  QJsonObject{{"seq", 2}, {"userName", "B"}, {"text", "+1"}}}}}));
            break;
        }
        rows << row;
    }
    return rows;
}

QList<QVariantMap> textRows() {
    const QStringList words = {"你好", "明天见", "hello", "ok", "会议改到三点", "收到", "看一下这个文档", "没问题"};
    QList<QVariantMap> rows;
    for (int i = 0; i < kRows; ++i) {
        QString text;
        for (int w = 0; w < 1 + i % 17; ++w) text += words[(i + w) % words.size()] + QLatin1Char(' ');
        rows << QVariantMap{{"id", QStringLiteral("t%1").arg(i)}, {"seqId", i + 1}, {"contentType", 0}, {"text", text}};
    }
    return rows;
}

// A row holds the content view the dispatch builds; binding builds it anew, as a row does when its
// message changes.
class ContentRow final : public QWidget {
public:
    explicit ContentRow(QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
        _layout->setContentsMargins(16, 6, 16, 6);
    }
    void bind(const QVariantMap& message, const MessageContentContext& context) {
        delete _content;
        _content = buildMessageContent(message, context, this);
        _layout->addWidget(_content, 0, Qt::AlignRight);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (!_content) return 12;
        const int inner = width - 32;
        const QSize hint = _content->sizeHint();
        const int body = _content->hasHeightForWidth() ? _content->heightForWidth(std::min(inner, hint.width())) : hint.height();
        return body + 12;
    }

private:
    QVBoxLayout* _layout;
    QWidget* _content = nullptr;
};

class RowsSource final : public MessageListSource {
public:
    QList<QVariantMap> rows;
    MessageContentContext context;
    int count() const override { return int(rows.size()); }
    QString key(int i) const override { return rows[i].value("id").toString(); }
    QString layoutKey(int i) const override { return rows[i].value("content").toString() + rows[i].value("text").toString(); }
    QWidget* createRow(int, QWidget* parent) override { return new ContentRow(parent); }
    void bindRow(QWidget* w, int i) override { static_cast<ContentRow*>(w)->bind(rows[i], context); }
    int estimateHeight(int, int) const override { return 120; }
};

struct Fixture {
    RowsSource source;
    std::unique_ptr<MessageListView> view;
    explicit Fixture(QList<QVariantMap> rows, bool own) {
        source.rows = std::move(rows);
        source.context.own = own;
        view = std::make_unique<MessageListView>(&source);
        view->resize(kWidth, kHeight);
        view->show();
        view->reload();
        QApplication::processEvents();
        // One pass through every row decodes each picture once and measures every row.
        for (qint64 offset = 0; offset <= view->maxExtent(); offset += kHeight) {
            view->jumpTo(offset);
            QApplication::processEvents();
        }
        view->jumpTo(0);
        QApplication::processEvents();
    }
};

double threadCpuMs() {
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Each frame timed on its own: the aim is on the median frame, which a few frames slowed by other
// work on the machine do not move as they move the mean.
void scrollFrames(benchmark::State& state, Fixture& f) {
    qint64 offset = 0;
    std::vector<double> frames;
    std::vector<double> cpu;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        offset += f.view->viewport()->height();
        if (offset > f.view->maxExtent()) offset = 0;
        f.view->jumpTo(offset);
        // The pictures' decodes answer through the loop: a frame is the move and whatever the
        // loop then paints.
        QApplication::processEvents();
        f.view->viewport()->repaint();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        frames.push_back(seconds * 1000);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    if (frames.empty()) return;
    std::sort(frames.begin(), frames.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["median_frame_ms"] = frames[frames.size() / 2];
    state.counters["p90_frame_ms"] = frames[frames.size() * 9 / 10];
    // The main thread's own time in the median frame: what the frame costs without the waits for
    // a core on a busy machine (with warm caches no picture work runs elsewhere).
    state.counters["median_frame_cpu_ms"] = cpu[cpu.size() / 2];
}

QStringList writePictures(const QString& folder) {
    QStringList paths;
    for (int i = 0; i < kPictures; ++i) {
        QImage image(1024, 768, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 30, 160, 220));
        const QString path = QDir(folder).filePath(QStringLiteral("p%1.jpg").arg(i));
        image.save(path, "JPEG", 85);
        paths << path;
    }
    return paths;
}

void BM_MediaRowsScrollFrame(benchmark::State& state) {
    QTemporaryDir folder;
    Fixture f(mediaRows(writePictures(folder.path())), true);
    scrollFrames(state, f);
}

void BM_TextRowsScrollFrame(benchmark::State& state) {
    Fixture f(textRows(), false);
    scrollFrames(state, f);
}

}  // namespace

BENCHMARK(BM_MediaRowsScrollFrame)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRowsScrollFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VontuBench"));
    vontu::installMediaBubbles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
