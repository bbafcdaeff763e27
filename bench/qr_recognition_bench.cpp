// Recognition of a QR code in a 12-megapixel photo: QrImageDecoder::decodeFile (on its worker,
// awaited from the event loop) beside the plain road on the same file in the same run (QImage
// load, then ZXing::ReadBarcodes). The decoder's run also reports the longest stall of the event
// loop meanwhile ("max_stall_ms").

#include "contacts/qr_code_matrix.h"
#include "contacts/qr_image_decoder.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

// Draws one noisy photo with a QR code, then times two ways of reading the text back from that
// file. The picture is made on first use and shared by both benchmarks, and each iteration loads
// it from disk again. A run counts only if the decoded text equals the encoded one. The macro has
// to stand before the ZXing header to have an effect on it.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const QString kText = QStringLiteral("https://vontu.example/invite?=10002");

// A 4000 × 3000 photo-like picture (noise over a gradient) with a QR code of 25 pixels a module
// held in its middle third, saved as JPEG.
const QString& photoPath() {
    // Both statics are set up once, the folder before the path, so the folder exists when the
    // picture is saved and stays until the process ends.
    static QTemporaryDir dir;
    static const QString path = [] {
        QImage photo(4000, 3000, QImage::Format_RGB32);
        // A fixed seed gives the same noise in every run.
        QRandomGenerator random(7);
        for (int y = 0; y < photo.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x) {
                // The gradient runs from 90 to 169 and the noise from 0 to 39, so each channel
                // stays within 0 to 255: red reaches at most 208, blue at most 229.
                const int base = 90 + (x + y) * 80 / 7000;
                const int n = static_cast<int>(random.bounded(40));
                line[x] = qRgb(base + n, base + n / 2, base + 60 - n);
            }
        }
        const auto matrix = vontu::QrCodeMatrix::encode(kText);
        const int module = 25;
        // The 8 extra modules are a white margin of 4 on each side. A matrix of 25 modules, for
        // instance, takes (25 + 8) * 25 = 825 pixels.
        const int side = (matrix->size() + 8) * module;
        const QPoint at(1500, 900);
        QPainter painter(&photo);
        painter.fillRect(QRect(at, QSize(side, side)), Qt::white);
        // Module (0, 0) starts inside that margin, at x = 1500 + 4 * 25 = 1600 and y = 1000.
        for (int y = 0; y < matrix->size(); ++y)
            for (int x = 0; x < matrix->size(); ++x)
                if (matrix->isDark(x, y))
                    painter.fillRect(at.x() + (x + 4) * module, at.y() + (y + 4) * module, module, module, QColor(20, 20, 20));
        painter.end();
        const QString file = dir.filePath("photo.jpg");
        photo.save(file, "JPEG", 90);
        return file;
    }();
    return path;
}

// The path is taken by value so that it lives in the coroutine's frame across the wait; the caller
// must keep out alive until the task ends.
QCoro::Task<> decodeOnce(QString path, std::optional<QString>* out) {
    *out = co_await vontu::QrImageDecoder::decodeFile(path);
}

void BM_DecodeFile(benchmark::State& state) {
    const QString path = photoPath();
    double maxStallMs = 0;
    for (auto _ : state) {
        std::optional<QString> text;
        QEventLoop loop;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // The gap is taken whole, with the 1 ms interval in it.
            maxStallMs = std::max(maxStallMs, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        ticker.start();
        bool done = false;
        // Everything is passed as a parameter instead of captured: the lambda object dies at the
        // end of this statement, while parameters are kept in the coroutine's frame.
        [](QString p, std::optional<QString>* o, bool* d, QEventLoop* l) -> QCoro::Task<> {
            co_await decodeOnce(p, o);
            *d = true;
            l->quit();
        }(path, &text, &done, &loop);
        // If the task has already finished, its quit came before the loop ran and had no effect,
        // so exec would wait forever.
        if (!done) loop.exec();
        ticker.stop();
        if (text != kText) state.SkipWithError("the code was not found");
    }
    state.counters["max_stall_ms"] = maxStallMs;
}
BENCHMARK(BM_DecodeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QImageThenReadBarcodes(benchmark::State& state) {
    const QString path = photoPath();
    for (auto _ : state) {
        QImage image(path);
        // The view only points at the image's pixels, so the image must outlive it. A 32-bit RGB
        // pixel lies in memory as blue, green, red and a filler byte on little-endian machines,
        // hence BGRX.
        const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::BGRX,
                                    static_cast<int>(image.bytesPerLine()));
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::Any);
        const ZXing::Results results = ZXing::ReadBarcodes(view, hints);
        if (results.empty() || QString::fromStdString(results.front().text()) != kText)
            state.SkipWithError("the code was not found");
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_QImageThenReadBarcodes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Set before the application object is built, since its constructor picks the platform plugin;
    // no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
