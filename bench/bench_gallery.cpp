// The gallery viewer over 1,000 encrypted 12-megapixel JPEG messages whose decrypted copies are
// already in the cache (a warm cache), paged through one page at a time from the first to the
// last: the time from the page change to the drawn picture (the picture decoded for the page's own
// box is in and the window has painted), beside a bare QImageReader decode of the same file at the
// same size in the same run ("ratio" = median viewer / median bare). The neighbours of a page are
// built ahead, so a page usually finds its picture decoding or decoded already.
// Memory: the peak resident size after the first 50 pages, half-way and at the end (it should stay
// flat: decoded pictures are bounded, pages beyond the neighbours are gone), the resident size
// before and after the viewer closes, and after the shared decoded pictures are dropped and the
// allocator has handed its free memory back ("rss_trimmed_mb": what is really still held).

#include "media/encrypted_image.h"
#include "media/gallery_pages.h"
#include "media/media_download_service.h"
#include "media/media_gallery_viewer.h"
#include "platform/standard_folders.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int kMessages = 1000;
constexpr int kDistinctFiles = 8;  // hard links give the other media ids their files

double statusMb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double peakRssMb() {
    return statusMb("VmHWM:");
}

QString photo(const QString& folder, int n) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(n + 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int base = 60 + ((x + y + n * 300) % 3000) * 120 / 3000;
            const int noise = static_cast<int>(random.bounded(30));
            line[x] = qRgb(base + noise, base + noise / 2, 200 - base / 2);
        }
    }
    const QString path = QDir(folder).filePath(QStringLiteral("source_%1.jpg").arg(n));
    image.save(path, "JPEG", 88);
    return path;
}

// The size a reader decodes the file at to fit inside box (never larger than the file).
QSize fittedSize(const QString& path, QSize box) {
    const QSize source = QImageReader(path).size();
    if (source.isEmpty() || box.isEmpty()) return source;
    const QSize fitted = source.scaled(box, Qt::KeepAspectRatio);
    return fitted.width() >= source.width() ? source : fitted;
}

// The anchor: the file decoded by a bare QImageReader at that size.
QImage bareDecode(const QString& path, QSize size) {
    QImageReader reader(path);
    reader.setScaledSize(size);
    return reader.read();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_GalleryPaging(benchmark::State& state) {
    QTemporaryDir home;
    qputenv("TMPDIR", home.path().toLocal8Bit());
    vontu::StandardFolders::resetForTests();
    const QString cache = vontu::MediaDownloadService::cacheDirectory();
    std::vector<QString> sources;
    for (int i = 0; i < kDistinctFiles; ++i) sources.push_back(photo(home.path(), i));
    std::vector<vontu::GalleryMediaItem> items;
    for (int i = 0; i < kMessages; ++i) {
        const QString mediaId = QStringLiteral("bench-%1").arg(i);
        ::link(QFile::encodeName(sources[i % kDistinctFiles]).constData(),
               QFile::encodeName(QDir(cache).filePath(mediaId + ".jpg")).constData());
        vontu::GalleryMediaItem item;
        item.id = QStringLiteral("m%1").arg(i);
        item.url = QStringLiteral("https://oss.invalid/") + mediaId;
        item.encrypted = QVariantMap{{"v", 1}, {"mediaId", mediaId}, {"ext", "jpg"}, {"ossKey", mediaId},
                                     {"ossEndpoint", "https://oss.invalid"}};
        items.push_back(item);
    }
    const int pages = static_cast<int>(state.range(0));
    for (auto _ : state) {
        vontu::GalleryViewerRequest request;
        request.items = items;
        auto* viewer = new vontu::MediaGalleryViewer(request);
        viewer->resize(1280, 800);
        viewer->show();
        std::vector<double> viewerMs;
        std::vector<double> bareMs;
        double rssAfter50 = 0;
        double rssAfterHalf = 0;
        for (int page = 1; page <= pages; ++page) {
            const QString source = sources[page % kDistinctFiles];
            QElapsedTimer timer;
            timer.start();
            viewer->goToPage(page);
            auto* view = qobject_cast<vontu::GalleryImagePage*>(viewer->pageView(page));
            if (!view) {
                state.SkipWithError("no picture page");
                break;
            }
            // Drawn means the picture decoded for the page's own box is in, not an earlier one
            // decoded for a smaller size.
            const QSize box = view->picture()->size() * viewer->devicePixelRatioF();
            const QSize wanted = fittedSize(source, box);
            auto ready = [&] {
                return view->picture()->showing() == vontu::EncryptedImage::Showing::image &&
                       view->picture()->image().width() >= wanted.width() - 1;
            };
            QElapsedTimer patience;
            patience.start();
            while (!ready() && patience.elapsed() < 30000) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                if (view->picture()->showing() == vontu::EncryptedImage::Showing::error) break;
            }
            if (!ready()) {
                qWarning("page %d: showing %d, picture %dx%d, box %dx%d, wanted %dx%d", page,
                         int(view->picture()->showing()), view->picture()->image().width(),
                         view->picture()->image().height(), box.width(), box.height(), wanted.width(), wanted.height());
                state.SkipWithError("the picture did not show");
                break;
            }
            viewer->repaint();
            viewerMs.push_back(timer.nsecsElapsed() / 1e6);

            timer.restart();
            const QImage bare = bareDecode(source, wanted);
            benchmark::DoNotOptimize(bare.constBits());
            bareMs.push_back(timer.nsecsElapsed() / 1e6);
            if (page == 50) rssAfter50 = peakRssMb();
            if (page == pages / 2) rssAfterHalf = peakRssMb();
        }
        const double residentBeforeClose = statusMb("VmRSS:");
        delete viewer;
        state.counters["rss_open_end_mb"] = residentBeforeClose;
        const double v = median(viewerMs);
        const double b = median(bareMs);
        state.counters["viewer_median_ms"] = v;
        state.counters["bare_decode_median_ms"] = b;
        state.counters["ratio"] = b > 0 ? v / b : 0;
        state.counters["peak_rss_after_50_mb"] = rssAfter50;
        state.counters["peak_rss_half_mb"] = rssAfterHalf;
        state.counters["peak_rss_end_mb"] = peakRssMb();
        state.counters["rss_end_mb"] = statusMb("VmRSS:");
        vontu::DecodedPictureCache::shared().clear();
        malloc_trim(0);
        state.counters["rss_trimmed_mb"] = statusMb("VmRSS:");
    }
}
BENCHMARK(BM_GalleryPaging)->Arg(kMessages - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
