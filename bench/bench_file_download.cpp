// A received file of 1 GiB: downloadPlainFile from the test server (a process of its own) into
// the documents folder, beside `curl -o` of the same address in the same run (the floor a plain
// HTTP client sets on this machine), with the growth of the client's peak resident memory and
// the longest stall of its event loop.
#include "bench_server.h"
#include "diagnostics/print_hook.h"
#include "media/file_download.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using vontu::bench::MeasuredRun;
using vontu::bench::runMeasured;

// 1,073,741,824 bytes, an exact multiple of the 4 MiB chunk used to write the object, so 256 full
// writes give precisely this size and the size check after the download can be an equality.
constexpr qint64 kFileBytes = 1LL << 30;

// Takes the field name with its colon and returns the number after it: "VmRSS:   20480 kB" is cut
// after the name, trimmed to "20480 kB" and split at the space, giving 20480. An unreadable file
// or an absent field gives 0.
qint64 procStatusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(static_cast<qsizetype>(qstrlen(field))).trimmed().split(' ').front().toLongLong();
    return 0;
}

// Writing 5 makes Linux lower the process's peak resident size (VmHWM) to its current resident
// size. Without it, a higher peak from start-up or an earlier repetition would be counted as this
// download's growth. A failed open is ignored.
void forgetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// The server with one 1 GiB object written straight into its storage folder before it starts,
// and a documents folder of the run's own.
class DownloadWorld {
public:
    DownloadWorld() {
        const QString data = QDir(_folder.path()).filePath(QStringLiteral("server"));
        const QString object = data + QStringLiteral("/oss/bench/big.bin");
        QDir().mkpath(QFileInfo(object).absolutePath());
        const int fd = ::open(QFile::encodeName(object).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A repeating byte pattern rather than zeros; 131 is odd, so each run of 256 bytes holds
        // every byte value once.
        QByteArray chunk(4 << 20, '\0');
        for (int i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131);
        // A failed open skips the loop and a short write ends it. Either way the object is not its
        // full size, which the benchmark's own size check reports.
        for (qint64 written = 0; fd >= 0 && written < kFileBytes; written += chunk.size())
            if (::write(fd, chunk.constData(), static_cast<size_t>(chunk.size())) != chunk.size()) break;
        if (fd >= 0) ::close(fd);
        _server.setProgram(QStringLiteral(VONTU_DEVSERVER_BIN));
        // Port 0 lets the system pick a free port, so the real address has to be read from the
        // server's output below.
        _server.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), data,
});
        _server.start();
        if (!_server.waitForStarted(10000) || !_server.waitForReadyRead(20000)) {
            _error = "test server did not start";
            return;
        }
        // The address is taken from the fourth space-separated word of the server's first line
        // onwards; trimming first drops the line end.
        _url = QString::fromUtf8(_server.readLine()).trimmed().section(QLatin1Char(' '), 3) + QStringLiteral("/oss/bench/big.bin");
    }
    // The wait lets the server exit before the members go, since its data lies in the temporary
    // folder that is removed with them.
    ~DownloadWorld() {
        _server.terminate();
        _server.waitForFinished(10000);
    }
    const std::string& error() const { return _error; }
    const QString& url() const { return _url; }
    QString curlTarget() const { return QDir(_folder.path()).filePath(QStringLiteral("curl.out")); }

private:
    QTemporaryDir _folder;
    QProcess _server;
    QString _url;
    std::string _error;
};

// Not owned: main points it at its local world for the length of the run, because a benchmark
// function receives only its state.
DownloadWorld* gDownloads = nullptr;

// A failed download leaves the path empty, which is how the caller recognises it. The pointed-to
// string must outlive the coroutine.
QCoro::Task<> downloadOnce(QString* path) {
    const vontu::FileDownloadResult r = co_await vontu::downloadPlainFile(gDownloads->url(), QStringLiteral("big.bin"));
    if (r.path) *path = *r.path;
}

// Each iteration downloads the file anew with the client, then with curl.
void BM_FileDownload_1GiB(benchmark::State& state) {
    // The world's constructor does not throw, so a server that failed to start first shows up
    // here.
    if (!gDownloads->error().empty()) {
        state.SkipWithError(gDownloads->error().c_str());
        return;
    }
    for (auto _ : state) {
        // Read before the download, as the baseline that the peak is compared with.
        const qint64 rssBefore = procStatusKiB("VmRSS:");
        forgetPeakMemory();
        QString path;
        const MeasuredRun run = runMeasured([&] { return downloadOnce(&path); });
        if (path.isEmpty() || QFileInfo(path).size() != kFileBytes) {
            state.SkipWithError("the download failed");
            return;
        }
        // Read before curl runs; curl is a separate process, so its memory would not appear in
        // this figure anyway.
        const double peakGrowthMiB = static_cast<double>(procStatusKiB("VmHWM:") - rssBefore) / 1024.0;
        QFile::remove(path);
        QElapsedTimer curl;
        curl.start();
        const int curlStatus = QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), gDownloads->curlTarget(), gDownloads->url()});
        const double curlSeconds = static_cast<double>(curl.nsecsElapsed()) / 1e9;
        QFile::remove(gDownloads->curlTarget());
        if (curlStatus != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        // Only the client's download counts as the iteration's time; the curl run and the clean-up
        // stay out of it.
        state.SetIterationTime(run.seconds);
        state.counters["download_ms"] = run.seconds * 1000;
        state.counters["curl_ms"] = curlSeconds * 1000;
        // Throughput against curl's (1 is as fast).
        state.counters["speed_vs_curl"] = run.seconds > 0 ? curlSeconds / run.seconds : 0;
        state.counters["peak_rss_growth_mib"] = peakGrowthMiB;
        state.counters["longest_stall_ms"] = run.longestStallMs;
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_FileDownload_1GiB)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    vontu::bench::useHomeOf(home.path());
    QCoreApplication app(argc, argv);
    vontu::setPrintHook([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        // The inner block stops the server while the application object still exists.
        DownloadWorld world;
        gDownloads = &world;
        benchmark::RunSpecifiedBenchmarks();
        gDownloads = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
