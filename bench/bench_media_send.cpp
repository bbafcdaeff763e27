// The sending side of media. The video thumbnail of a 1080p H.264 file through
// ThumbnailUtils::generateVideoThumbnail beside the ffmpeg program making the same thumbnail
// (-ss 0 -frames:v 1 -vf scale=512:-2) in the same run; and the encrypted upload of a 100 MB file
// to the test server running as a process of its own: the read-and-encrypt phase beside a raw
// EVP read -> encrypt -> write loop over the same file, and the growth of the peak resident
// memory over the whole upload.
#include "bench_server.h"
#include "diagnostics/print_hook.h"
#include "media/encrypted_upload_service.h"
#include "media/media_blob_codec.h"
#include "media/media_key_service.h"
#include "media/thumbnail_utils.h"
#include "net/api_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using vontu::bench::driveVoid;
using vontu::bench::MeasuredRun;
using vontu::bench::resetPeakMemory;
using vontu::bench::runMeasured;
using vontu::bench::statusKiB;

constexpr qint64 kUploadBytes = 100LL * 1000 * 1000;


// The test server as a process, alice signed in, the key set held; a 1080p video and a 100 MB file.
class SendWorld {
public:
    SendWorld() {
        _server.setProgram(QStringLiteral(VONTU_DEVSERVER_BIN));
        _server.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                              QDir(_folder.path()).filePath(QStringLiteral("server")), QStringLiteral("--test-control")});
        _server.start();
        if (!_server.waitForStarted(10000) || !_server.waitForReadyRead(20000)) {
            _error = "test server did not start";
            return;
        }
        _base = QString::fromUtf8(_server.readLine()).trimmed().section(QLatin1Char(' '), 3);
        const QString token = vontu::bench::login(_base, QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        vontu::ApiClient::instance().setBaseUrl(_base);
        vontu::ApiClient::instance().setToken(token);
        const QJsonObject set = vontu::bench::postJson(_base + QStringLiteral("/__test/media-keys/rotate"), {})
                                    .value("data")
                                    .toObject()
                                    .value("set")
                                    .toObject();
        driveVoid(vontu::MediaKeyService::instance().acceptPush(set.toVariantMap()));

        _video = QDir(_folder.path()).filePath(QStringLiteral("video_1080p.mp4"));
        const int made = QProcess::execute(QStringLiteral("ffmpeg"),
                                           {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "5",
                                            "-c:v", "libx264", "-pix_fmt", "yuv420p", _video});
        if (made != 0) _error = "ffmpeg could not make the video";

        _plain = QDir(_folder.path()).filePath(QStringLiteral("upload.bin"));
        QFile file(_plain);
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 left = kUploadBytes; left > 0; left -= chunk.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
            file.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
        }
    }
    ~SendWorld() {
        _server.terminate();
        _server.waitForFinished(10000);
    }
    const std::string& error() const { return _error; }
    QString video() const { return _video; }
    QString plain() const { return _plain; }
    QString out(const QString& name) const { return QDir(_folder.path()).filePath(name); }

private:
    QTemporaryDir _folder;
    QProcess _server;
    QString _base;
    QString _video;
    QString _plain;
    std::string _error;
};

SendWorld* gSend = nullptr;

QCoro::Task<> thumbnailOnce(QString out, QString video, bool* ok) {
    *ok = co_await vontu::ThumbnailUtils::generateVideoThumbnail(out, video);
}

// Each iteration makes the thumbnail through ThumbnailUtils, then through the ffmpeg program.
void BM_VideoThumbnail_1080p(benchmark::State& state) {
    if (!gSend->error().empty()) {
        state.SkipWithError(gSend->error().c_str());
        return;
    }
    for (auto _ : state) {
        bool ok = false;
        const MeasuredRun ours = runMeasured([&] { return thumbnailOnce(gSend->out("ours.jpg"), gSend->video(), &ok); });
        if (!ok) {
            state.SkipWithError("no thumbnail");
            return;
        }
        QElapsedTimer program;
        program.start();
        QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-ss", "0", "-i", gSend->video(), "-frames:v", "1", "-vf",
                                                     "scale=512:-2", gSend->out("ffmpeg.jpg")});
        const double programSeconds = static_cast<double>(program.nsecsElapsed()) / 1e9;
        state.SetIterationTime(ours.seconds);
        state.counters["thumbnail_ms"] = ours.seconds * 1000;
        state.counters["ffmpeg_program_ms"] = programSeconds * 1000;
        // Our time over the program's (1 is as fast; below 1 faster).
        state.counters["time_vs_ffmpeg"] = programSeconds > 0 ? ours.seconds / programSeconds : 0;
        state.counters["longest_stall_ms"] = ours.longestStallMs;
    }
}
BENCHMARK(BM_VideoThumbnail_1080p)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of the encryption: plain reads, GCM updates and writes of the same file, through 1 MiB
// buffers that start on a page like the codec's (a buffer off a 32-byte boundary slows the
// kernel's copies by a third, which would make the floor a matter of where malloc put it).
double rawEncryptSeconds(const QString& in, const QString& outPath, const QByteArray& key) {
    QElapsedTimer timer;
    timer.start();
    const int src = ::open(QFile::encodeName(in).constData(), O_RDONLY);
    const int dst = ::open(QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (src < 0 || dst < 0) return 0;
    unsigned char nonce[12] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nonce);
    constexpr size_t kChunk = 1 << 20;
    auto* const buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, 2 * kChunk));
    unsigned char* const sealed = buffer + kChunk;
    int n = 0;
    ssize_t got = 0;
    while ((got = ::read(src, buffer, kChunk)) > 0) {
        EVP_EncryptUpdate(ctx, sealed, &n, buffer, static_cast<int>(got));
        if (::write(dst, sealed, static_cast<size_t>(n)) != n) break;
    }
    EVP_EncryptFinal_ex(ctx, sealed, &n);
    EVP_CIPHER_CTX_free(ctx);
    std::free(buffer);
    ::close(dst);
    ::close(src);
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

QCoro::Task<> encryptOnce(QString in, QString out, QByteArray key, QString keyId) {
    co_await vontu::MediaBlobCodec::encryptFile(in, out, QStringLiteral("bench-media"), key, keyId);
}

// The codec's encryption with the main loop asleep until the worker answers, as the raw loop's
// thread does nothing else either: the stall probe of runMeasured turns the loop without pause and
// would take its share of the core from the worker.
double codecEncryptSeconds(const QString& in, const QString& out, const QByteArray& key, const QString& keyId) {
    QElapsedTimer timer;
    timer.start();
    driveVoid(encryptOnce(in, out, key, keyId));
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

QCoro::Task<> uploadOnce(bool* ok) {
    const vontu::EncryptedUploadResult r =
        co_await vontu::EncryptedUploadService::uploadEncrypted(QStringLiteral("videos"), std::nullopt, gSend->plain(), {},
                                                                std::nullopt, {QStringLiteral("video/mp4"), {}});
    *ok = r.success;
}

// Each iteration encrypts the file through the codec and through the raw loop, then uploads it
// whole through the encrypted upload.
void BM_EncryptedUpload_100MB(benchmark::State& state) {
    if (!gSend->error().empty()) {
        state.SkipWithError(gSend->error().c_str());
        return;
    }
    std::optional<vontu::MediaKey> key;
    driveVoid([&key]() -> QCoro::Task<> { key = co_await vontu::MediaKeyService::instance().getCurrentKey(); }());
    if (!key) {
        state.SkipWithError("no media key");
        return;
    }
    // Each repetition calls this function anew: the turn is kept outside it.
    static int round = 0;
    for (auto _ : state) {
        // Each phase starts from the same state: neither output on disk or in the page cache, no
        // dirty pages waiting to be written. The first phase's output left in the cache made the
        // second pay for reclaiming it (up to twice the first's CPU time for the same loop). The
        // two also take turns going first.
        const auto clear = [] {
            QFile::remove(gSend->out("codec.vte1"));
            QFile::remove(gSend->out("raw.bin"));
            ::sync();
        };
        const auto codecPhase = [&] {
            clear();
            return codecEncryptSeconds(gSend->plain(), gSend->out("codec.vte1"), key->bytes, key->keyId);
        };
        const auto rawPhase = [&] {
            clear();
            return rawEncryptSeconds(gSend->plain(), gSend->out("raw.bin"), key->bytes);
        };
        double codec = 0;
        double raw = 0;
        if (round++ % 2 == 0) {
            codec = codecPhase();
            raw = rawPhase();
        } else {
            raw = rawPhase();
            codec = codecPhase();
        }
        clear();

        // The heap the encryptions above freed goes back to the system first: an upload that
        // reused it would otherwise show no growth however much it held.
        malloc_trim(0);
        const qint64 rssBefore = statusKiB("VmRSS:");
        resetPeakMemory();
        bool ok = false;
        const MeasuredRun upload = runMeasured([&] { return uploadOnce(&ok); });
        if (!ok) {
            state.SkipWithError("the upload failed");
            return;
        }
        state.SetIterationTime(upload.seconds);
        state.counters["upload_ms"] = upload.seconds * 1000;
        state.counters["encrypt_MBps"] = codec > 0 ? kUploadBytes / 1e6 / codec : 0;
        state.counters["raw_evp_MBps"] = raw > 0 ? kUploadBytes / 1e6 / raw : 0;
        // The codec's rate over the raw loop's (1 is as fast).
        state.counters["encrypt_vs_raw"] = codec > 0 ? raw / codec : 0;
        state.counters["peak_rss_growth_mib"] = static_cast<double>(statusKiB("VmHWM:") - rssBefore) / 1024.0;
        state.counters["longest_stall_ms"] = upload.longestStallMs;
    }
    state.SetBytesProcessed(state.iterations() * kUploadBytes);
}
BENCHMARK(BM_EncryptedUpload_100MB)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    vontu::bench::useHomeOf(home.path());
    QDir(home.path()).mkpath(QStringLiteral("tmp"));
    qputenv("TMPDIR", QFile::encodeName(QDir(home.path()).filePath(QStringLiteral("tmp"))));
    QCoreApplication app(argc, argv);
    vontu::bench::useTestPlatform();
    vontu::setPrintHook([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        SendWorld made;
        gSend = &made;
        benchmark::RunSpecifiedBenchmarks();
        gSend = nullptr;
    }
    benchmark::Shutdown();
    vontu::setPrintHook(nullptr);
    return 0;
}
