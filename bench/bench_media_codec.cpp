// The encrypted media of the download cache at the size of a large video (100 MB):
// MediaBlobCodec::decryptFile of a blob file beside a plain read -> EVP_DecryptUpdate -> write ->
// fsync loop over the same file in the same run (what the streaming form cannot beat), and
// MediaDownloadService::downloadDecrypted of the blob from the test server, which runs as a
// process of its own so that only the client's memory and event loop are measured: the growth of
// the peak resident memory and the longest stall of the event loop.
#include "bench_server.h"
#include "diagnostics/print_hook.h"
#include "media/media_blob_codec.h"
#include "media/media_download_service.h"
#include "media/media_key_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroSignal>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

using vontu::MediaBlobCodec;
using vontu::MediaDownloadService;
using vontu::MediaKeyService;
using vontu::bench::cat;
using vontu::bench::driveVoid;
using vontu::bench::MeasuredRun;
using vontu::bench::resetPeakMemory;
using vontu::bench::runMeasured;
using vontu::bench::statusKiB;

constexpr qint64 kMediaBytes = 100LL * 1000 * 1000;
const QString kMediaId = QStringLiteral("bench-video");


// The test server as a process of its own, with a 100 MB blob of its own sealing in its storage
// and its key set held by the client.
class MediaWorld {
public:
    MediaWorld() {
        _server.setProgram(QStringLiteral(VONTU_DEVSERVER_BIN));
        _server.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                              QDir(_folder.path()).filePath(QStringLiteral("server")), QStringLiteral("--test-control")});
        _server.start();
        if (!_server.waitForStarted(10000) || !_server.waitForReadyRead(20000)) {
            _error = "test server did not start";
            return;
        }
        _base = QString::fromUtf8(_server.readLine()).trimmed().section(QLatin1Char(' '), 3);
        const QJsonObject sealed = vontu::bench::postJson(
            _base + QStringLiteral("/__test/media/encrypt"),
            {{"objectKey", "bench/video.bin"}, {"mediaId", kMediaId}, {"size", kMediaBytes}});
        const QJsonObject data = sealed.value("data").toObject();
        if (data.value("plainSize").toInteger() != kMediaBytes) {
            _error = "could not seal the blob";
            return;
        }
        _encrypted = {{"mediaId", kMediaId}, {"cipherUrl", data.value("url").toString()}};
        const QJsonObject set = vontu::bench::postJson(_base + QStringLiteral("/__test/media-keys/rotate"), {})
                                    .value("data")
                                    .toObject()
                                    .value("set")
                                    .toObject();
        driveVoid(MediaKeyService::instance().acceptPush(set.toVariantMap()));
        // The same blob as a local file for the codec's own run.
        _blobPath = QDir(_folder.path()).filePath(QStringLiteral("server/oss/bench/video.bin"));
        if (!QFile::exists(_blobPath)) _error = "no blob file";
    }
    ~MediaWorld() {
        _server.terminate();
        _server.waitForFinished(10000);
    }

    const std::string& error() const { return _error; }
    const QString& blobPath() const { return _blobPath; }
    QString outputPath() const { return QDir(_folder.path()).filePath(QStringLiteral("plain.out")); }
    const QVariantMap& encrypted() const { return _encrypted; }

private:
    QTemporaryDir _folder;
    QProcess _server;
    QString _base;
    QString _blobPath;
    QVariantMap _encrypted;
    std::string _error;
};

MediaWorld* gWorld = nullptr;

// The floor: one loop of plain reads, GCM updates, writes and an fsync, without temporary name,
// worker or checks.
bool plainDecryptLoop(const QString& blobPath, const QString& outPath, const QByteArray& key) {
    const int in = ::open(QFile::encodeName(blobPath).constData(), O_RDONLY);
    const int out = ::open(QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) return false;
    const off_t total = ::lseek(in, 0, SEEK_END);
    unsigned char head[6];
    ::pread(in, head, 6, 0);
    const int bodyOffset = 18 + head[5];
    unsigned char nonce[12];
    ::pread(in, nonce, 12, 6 + head[5]);
    unsigned char tag[16];
    ::pread(in, tag, 16, total - 16);
    ::lseek(in, bodyOffset, SEEK_SET);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nonce);
    const QByteArray aad = MediaBlobCodec::associatedData(kMediaId);
    int n = 0;
    EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.constData()), static_cast<int>(aad.size()));
    std::vector<unsigned char> buffer(1 << 20);
    std::vector<unsigned char> plain(1 << 20);
    off_t left = total - 16 - bodyOffset;
    while (left > 0) {
        const ssize_t got = ::read(in, buffer.data(), std::min<off_t>(left, static_cast<off_t>(buffer.size())));
        if (got <= 0) break;
        EVP_DecryptUpdate(ctx, plain.data(), &n, buffer.data(), static_cast<int>(got));
        if (::write(out, plain.data(), static_cast<size_t>(n)) != n) break;
        left -= got;
    }
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    const bool ok = left == 0 && EVP_DecryptFinal_ex(ctx, plain.data(), &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    ::fsync(out);
    ::close(out);
    ::close(in);
    return ok;
}

QCoro::Task<> decryptOnce(QString blob, QString out) {
    co_await MediaBlobCodec::instance().decryptFile(blob, out, kMediaId);
}

// Each iteration decrypts the 100 MB blob through the codec, then through the plain loop.
void BM_DecryptFile_100MB(benchmark::State& state) {
    if (!gWorld->error().empty()) {
        state.SkipWithError(gWorld->error().c_str());
        return;
    }
    const QByteArray key = MediaKeyService::instance().key(MediaBlobCodec::parseHeader([] {
                                                               QFile f(gWorld->blobPath());
                                                               f.open(QIODevice::ReadOnly);
                                                               return f.read(300);
                                                           }())
                                                               .keyId);
    for (auto _ : state) {
        QFile::remove(gWorld->outputPath());
        const MeasuredRun codec = runMeasured([&] { return decryptOnce(gWorld->blobPath(), gWorld->outputPath()); });
        QFile::remove(gWorld->outputPath());
        QElapsedTimer plain;
        plain.start();
        if (!plainDecryptLoop(gWorld->blobPath(), gWorld->outputPath(), key)) {
            state.SkipWithError("the plain loop failed");
            return;
        }
        const double plainSeconds = static_cast<double>(plain.nsecsElapsed()) / 1e9;
        state.SetIterationTime(codec.seconds);
        state.counters["decryptFile_ms"] = codec.seconds * 1000;
        state.counters["plain_loop_ms"] = plainSeconds * 1000;
        // Throughput of the codec against the plain loop's (1 is as fast).
        state.counters["speed_vs_plain"] = codec.seconds > 0 ? plainSeconds / codec.seconds : 0;
        state.counters["decryptFile_longest_stall_ms"] = codec.longestStallMs;
    }
    state.SetBytesProcessed(state.iterations() * kMediaBytes);
}
BENCHMARK(BM_DecryptFile_100MB)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

QCoro::Task<> downloadOnce(bool* ok) {
    const auto file = co_await MediaDownloadService::instance().downloadDecrypted(gWorld->encrypted(), QStringLiteral("mp4"), false);
    *ok = file.has_value() && QFileInfo(*file).size() == kMediaBytes;
}

// Each iteration fetches and decrypts the blob anew (the cached file is removed first).
void BM_DownloadDecrypted_100MB(benchmark::State& state) {
    if (!gWorld->error().empty()) {
        state.SkipWithError(gWorld->error().c_str());
        return;
    }
    for (auto _ : state) {
        if (const auto cached = MediaDownloadService::decryptedFileName(kMediaId, QStringLiteral("mp4"), false))
            QFile::remove(*cached);
        const qint64 rssBefore = statusKiB("VmRSS:");
        resetPeakMemory();
        bool ok = false;
        const MeasuredRun run = runMeasured([&] { return downloadOnce(&ok); });
        if (!ok) {
            state.SkipWithError("the download failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        state.counters["download_ms"] = run.seconds * 1000;
        state.counters["peak_rss_growth_mib"] = static_cast<double>(statusKiB("VmHWM:") - rssBefore) / 1024.0;
        state.counters["longest_stall_ms"] = run.longestStallMs;
    }
    state.SetBytesProcessed(state.iterations() * kMediaBytes);
}
BENCHMARK(BM_DownloadDecrypted_100MB)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

QCoro::Task<> idleFor(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(&timer, &QTimer::timeout);
}

// The anchor of the stall figures: the same loop doing nothing for as long as a download takes.
// What it shows is the machine's own scheduling noise, which no client work can go below.
void BM_IdleLoop_Anchor(benchmark::State& state) {
    for (auto _ : state) {
        const MeasuredRun run = runMeasured([] { return idleFor(800); });
        state.SetIterationTime(run.seconds);
        state.counters["longest_stall_ms"] = run.longestStallMs;
    }
}
BENCHMARK(BM_IdleLoop_Anchor)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    vontu::bench::useHomeOf(home.path());
    // The cache's private folder under the benchmark's own temporary folder.
    QDir(home.path()).mkpath(QStringLiteral("tmp"));
    qputenv("TMPDIR", QFile::encodeName(QDir(home.path()).filePath(QStringLiteral("tmp"))));
    QCoreApplication app(argc, argv);
    vontu::bench::useTestPlatform();
    vontu::setPrintHook([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        MediaWorld made;
        gWorld = &made;
        benchmark::RunSpecifiedBenchmarks();
        gWorld = nullptr;
    }
    benchmark::Shutdown();
    vontu::setPrintHook(nullptr);
    return 0;
}
