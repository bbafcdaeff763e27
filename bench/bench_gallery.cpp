// The gallery viewer over 1,000 encrypted 12-megapixel JPEG messages whose decrypted copies are
// already in the cache (a warm cache), paged through one page at a time: the time from the page
// change to the drawn picture, beside a bare QImageReader decode of the same file scaled to the
// same box in the same run ("ratio" = median viewer / median bare). The peak resident memory is
// read after the first 50 pages and at the end: it should stay flat (the decoded pictures are
// bounded, pages beyond the neighbours are gone).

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
#include <unistd.h>

namespace {

constexpr int kMessages = 1000;
constexpr int kDistinctFiles = 8;  // hard links give the other media ids their files

double peakRssMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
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
        for (int page = 1; page <= pages; ++page) {
            QElapsedTimer timer;
            timer.start();
            viewer->goToPage(page);
            auto* view = qobject_cast<vontu::GalleryImagePage*>(viewer->pageView(page));
            while (view && view->picture()->showing() == vontu::EncryptedImage::Showing::placeholder)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            viewer->repaint();
            viewerMs.push_back(timer.nsecsElapsed() / 1e6);

            const QSize box = view ? view->picture()->size() * viewer->devicePixelRatioF() : QSize(1280, 800);
            timer.restart();
            const auto bare = vontu::DecodedPictureCache::decode(sources[page % kDistinctFiles], box, vontu::PictureFit::contain);
            benchmark::DoNotOptimize(bare.image.constBits());
            bareMs.push_back(timer.nsecsElapsed() / 1e6);
            if (page == 50) rssAfter50 = peakRssMb();
        }
        delete viewer;
        const double v = median(viewerMs);
        const double b = median(bareMs);
        state.counters["viewer_median_ms"] = v;
        state.counters["bare_decode_median_ms"] = b;
        state.counters["ratio"] = b > 0 ? v / b : 0;
        state.counters["peak_rss_after_50_mb"] = rssAfter50;
        state.counters["peak_rss_end_mb"] = peakRssMb();
    }
}
BENCHMARK(BM_GalleryPaging)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
