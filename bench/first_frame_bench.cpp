// Process start until the first frame: the real program (its FIRST_FRAME start-up mark) beside a
// bare Qt Widgets program that shows one empty window, both on the offscreen platform with a
// fresh home folder per start. Two more rows tell the toolkit's and the machine's part of the
// rest: the bare window with two lines of the login page's text in its fonts, and that window
// linked with every shared library the program links, reading one credential before it shows. Each start is one repetition; the medians and their ratio are
// printed at the end, with the peak resident memory of each process when its first frame was
// there (the login page, for the program). Run it inside scripts/with-keyring.sh: without a
// credential store the program's start waits out the time limits of its credential reads.
//
// The program's start is also cut into its phases by its start-up marks: exec until MAIN_ENTER (the
// dynamic linker, the toolkit's application object), the first keyring read (beside the floor
// window's one read, which that window reports), the stored-token read, and the root view until
// the first frame (the login page's build, its fonts and its first paint). VONTU_FIRST_FRAME_PROGRAM
// names another build of the program to time in its place (an older binary, for comparisons).
//
// On a loaded machine the wall time mostly measures the wait for a core. Beside it, taken from
// the scheduler's counters of each process until its first frame: the CPU time of its threads
// (those that ended before it as last read), and how long its main thread stood ready to run while
// other work held the cores.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int kRepetitions = 15;
constexpr int kGiveUpMs = 60000;

enum class Program { bare, text, floor, vontu };
constexpr int kPrograms = 4;

std::vector<double>& samples(Program program) {
    static std::vector<double> all[kPrograms];
    return all[static_cast<int>(program)];
}

// Peak resident set (VmHWM) in MiB.
std::vector<double>& peaks(Program program) {
    static std::vector<double> all[kPrograms];
    return all[static_cast<int>(program)];
}

// CPU time and time spent waiting for a core, in milliseconds, from /proc/<pid>/task/*/schedstat.
struct SchedTimes {
    double cpuMs = 0;         // all threads alive at the reading
    double mainWaitMs = 0;    // the main thread, ready but not running
};

std::vector<double>& cpuSamples(Program program) {
    static std::vector<double> all[kPrograms];
    return all[static_cast<int>(program)];
}

std::vector<double>& waitSamples(Program program) {
    static std::vector<double> all[kPrograms];
    return all[static_cast<int>(program)];
}

// Threads that end before the first frame (the program's preparing threads) are counted with the
// last figures read while they ran: the tasks are read at every poll, each thread's highest figure
// kept.
class SchedWatch {
public:
    explicit SchedWatch(qint64 pid) : _pid(pid) {}

    void poll() {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(_pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
            if (fields.size() < 2) continue;
            double& cpu = _cpuMs[task.toLongLong()];
            cpu = std::max(cpu, fields[0].toDouble() / 1e6);
            if (task.toLongLong() == _pid) _mainWaitMs = fields[1].toDouble() / 1e6;
        }
    }

    SchedTimes times() const {
        SchedTimes times;
        for (const auto& [tid, cpu] : _cpuMs) times.cpuMs += cpu;
        times.mainWaitMs = _mainWaitMs;
        return times;
    }

private:
    qint64 _pid;
    std::map<qint64, double> _cpuMs;
    double _mainWaitMs = 0;
};

// Phases of the program's start, from its marks file, in milliseconds.
enum class Phase { toMainEnter, firstKeyringRead, tokenRead, rootViewToFirstFrame };
constexpr int kPhases = 4;

std::vector<double>& phaseSamples(Phase phase) {
    static std::vector<double> all[kPhases];
    return all[static_cast<int>(phase)];
}

// The floor window's keyring read, which it appends to its mark file.
std::vector<double>& floorKeyringSamples() {
    static std::vector<double> all;
    return all;
}

// "[2026-12-17T10:13:35.101938] [vontu pid=22015] NAME | detail": microseconds since the epoch by
// mark name (the first line of each name).
std::map<QByteArray, qint64> markTimes(const QByteArray& log) {
    std::map<QByteArray, qint64> times;
    for (const QByteArray& line : log.split('\n')) {
        const qsizetype close = line.indexOf(']');
        const qsizetype nameAt = line.indexOf("] ", close + 1);
        if (!line.startsWith('[') || close < 0 || nameAt < 0) continue;
        const QByteArray stamp = line.mid(1, close - 1);
        const qsizetype dot = stamp.indexOf('.');
        const QDateTime seconds = QDateTime::fromString(QString::fromLatin1(stamp.left(dot)), Qt::ISODate);
        if (!seconds.isValid()) continue;
        const qint64 micros = dot < 0 ? 0 : stamp.mid(dot + 1).leftJustified(6, '0').left(6).toLongLong();
        QByteArray name = line.mid(nameAt + 2);
        if (const qsizetype bar = name.indexOf(" |"); bar >= 0) name.truncate(bar);
        times.emplace(name.trimmed(), seconds.toMSecsSinceEpoch() * 1000 + micros);
    }
    return times;
}

void recordPhases(const QString& markFile, qint64 startedUs) {
    QFile file(markFile);
    if (!file.open(QIODevice::ReadOnly)) return;
    const std::map<QByteArray, qint64> marks = markTimes(file.readAll());
    const auto between = [&marks](const char* from, const char* to) -> double {
        const auto a = marks.find(from);
        const auto b = marks.find(to);
        return a == marks.end() || b == marks.end() ? -1 : (b->second - a->second) / 1000.0;
    };
    if (const auto main = marks.find("MAIN_ENTER"); main != marks.end())
        phaseSamples(Phase::toMainEnter).push_back((main->second - startedUs) / 1000.0);
    const std::pair<Phase, double> phases[] = {
        {Phase::firstKeyringRead, between("PREFERENCES_READY", "MEDIA_KEY_LOADED")},
        {Phase::tokenRead, between("AUTH_TOKEN_BEGIN", "AUTH_TOKEN_END")},
        {Phase::rootViewToFirstFrame, between("RUN_APP_BEGIN", "FIRST_FRAME")}};
    for (const auto& [phase, ms] : phases)
        if (ms >= 0) phaseSamples(phase).push_back(ms);
}

void recordFloorKeyringRead(const QString& markFile) {
    QFile file(markFile);
    if (!file.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("KEYRING_READ_MS ")) floorKeyringSamples().push_back(line.mid(16).toDouble());
}

QString programPath() {
    const QString other = qEnvironmentVariable("VONTU_FIRST_FRAME_PROGRAM");
    return other.isEmpty() ? QStringLiteral(VONTU_BIN) : other;
}

double peakResidentMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

QProcessEnvironment freshEnvironment(const QTemporaryDir& home) {
    QDir(home.path()).mkpath(QStringLiteral("tmp"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Nothing listens there: the node lookup fails at once instead of reaching the internet.
    env.insert(QStringLiteral("VONTU_NODE_CONFIG_URL"), QStringLiteral("http://127.0.0.1:9/config/cdn.json"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "VONTU_CRASH_REPORT_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    return env;
}

bool fileHas(const QString& path, const QByteArray& needle) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(needle);
}

// One start: milliseconds from QProcess::start until the marker is in the file, or -1.
double timeOneStart(Program program) {
    const bool real = program == Program::vontu;
    QTemporaryDir home;
    const QString markFile = real ? home.filePath(QStringLiteral("tmp/Vontu/logs/startup.log"))
                                  : home.filePath(QStringLiteral("first_frame.txt"));
    const QByteArray marker = real ? QByteArrayLiteral("] FIRST_FRAME") : QByteArrayLiteral("FIRST_FRAME");
    QProcess process;
    QProcessEnvironment env = freshEnvironment(home);
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const qint64 startedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto started = std::chrono::steady_clock::now();
    switch (program) {
    case Program::vontu:
        process.start(programPath(), {});
        break;
    case Program::bare:
        process.start(QStringLiteral(BARE_WINDOW_BIN), {markFile});
        break;
    case Program::text:
        process.start(QStringLiteral(TEXT_WINDOW_BIN), {markFile});
        break;
    case Program::floor:
        process.start(QStringLiteral(FLOOR_WINDOW_BIN), {markFile});
        break;
    }
    double ms = -1;
    SchedWatch sched(process.processId());
    while (true) {
        sched.poll();
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (fileHas(markFile, marker)) {
            ms = elapsed;
            sched.poll();
            const SchedTimes times = sched.times();
            const double peak = peakResidentMiB(process.processId());
            if (peak > 0) peaks(program).push_back(peak);
            if (times.cpuMs > 0) {
                cpuSamples(program).push_back(times.cpuMs);
                waitSamples(program).push_back(times.mainWaitMs);
            }
            if (real) recordPhases(markFile, startedUs);
            if (program == Program::floor) recordFloorKeyringRead(markFile);
            break;
        }
        // Without an event loop QProcess learns of the end of its process only when asked: a
        // program that fails to start must not be waited for until the time runs out.
        if (elapsed > kGiveUpMs || process.waitForFinished(0)) break;
        QThread::usleep(500);
    }
    process.kill();
    process.waitForFinished(5000);
    return ms;
}

void runStarts(benchmark::State& state, Program program) {
    for (auto _ : state) {
        const double ms = timeOneStart(program);
        if (ms < 0) {
            state.SkipWithError("no first frame");
            break;
        }
        samples(program).push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_BareWindowFirstFrame(benchmark::State& state) {
    runStarts(state, Program::bare);
}
void BM_TextWindowFirstFrame(benchmark::State& state) {
    runStarts(state, Program::text);
}
void BM_FloorWindowFirstFrame(benchmark::State& state) {
    runStarts(state, Program::floor);
}
void BM_VontuFirstFrame(benchmark::State& state) {
    runStarts(state, Program::vontu);
}

BENCHMARK(BM_BareWindowFirstFrame)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWindowFirstFrame)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorWindowFirstFrame)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VontuFirstFrame)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double bare = median(samples(Program::bare));
    const double vontu = median(samples(Program::vontu));
    if (bare > 0 && vontu > 0)
        std::printf("first frame, median of %zu starts: bare window %.1f ms, vontu %.1f ms, ratio %.2f\n",
                    samples(Program::vontu).size(), bare, vontu, vontu / bare);
    const double barePeak = median(peaks(Program::bare));
    const double vontuPeak = median(peaks(Program::vontu));
    if (barePeak > 0 && vontuPeak > 0)
        std::printf("peak resident memory at the first frame, median: bare window %.1f MiB, vontu %.1f MiB, ratio %.2f\n",
                    barePeak, vontuPeak, vontuPeak / barePeak);
    const double bareCpu = median(cpuSamples(Program::bare));
    const double vontuCpu = median(cpuSamples(Program::vontu));
    if (bareCpu > 0 && vontuCpu > 0)
        std::printf("CPU time of the threads at the first frame, median: bare window %.1f ms, vontu %.1f ms, ratio %.2f\n",
                    bareCpu, vontuCpu, vontuCpu / bareCpu);
    if (!waitSamples(Program::vontu).empty())
        std::printf("main thread waiting for a core until the first frame, median: bare window %.1f ms, vontu %.1f ms\n",
                    median(waitSamples(Program::bare)), median(waitSamples(Program::vontu)));
    // The rows beside the anchor, each against the bare window; the program against the floor.
    const struct {
        Program program;
        const char* name;
    } anchors[] = {{Program::text, "text window"}, {Program::floor, "floor window"}};
    for (const auto& anchor : anchors) {
        const double wall = median(samples(anchor.program));
        const double cpu = median(cpuSamples(anchor.program));
        const double peak = median(peaks(anchor.program));
        if (bare > 0 && wall > 0 && bareCpu > 0 && cpu > 0 && barePeak > 0 && peak > 0)
            std::printf("%s, median: %.1f ms (%.2f of the bare window), CPU %.1f ms (%.2f), peak %.1f MiB (%.2f)\n",
                        anchor.name, wall, wall / bare, cpu, cpu / bareCpu, peak, peak / barePeak);
    }
    const double floorWall = median(samples(Program::floor));
    const double floorCpu = median(cpuSamples(Program::floor));
    const double floorPeak = median(peaks(Program::floor));
    if (floorWall > 0 && vontu > 0 && floorCpu > 0 && vontuCpu > 0 && floorPeak > 0 && vontuPeak > 0)
        std::printf("vontu against the floor window: wall %.2f, CPU %.2f, peak %.2f\n", vontu / floorWall,
                    vontuCpu / floorCpu, vontuPeak / floorPeak);
    if (!phaseSamples(Phase::toMainEnter).empty()) {
        std::printf("vontu's phases, median: exec to MAIN_ENTER %.1f ms, first keyring read %.1f ms, token read %.1f ms, "
                    "root view to first frame %.1f ms\n",
                    median(phaseSamples(Phase::toMainEnter)), median(phaseSamples(Phase::firstKeyringRead)),
                    median(phaseSamples(Phase::tokenRead)), median(phaseSamples(Phase::rootViewToFirstFrame)));
    }
    const double floorRead = median(floorKeyringSamples());
    const double vontuRead = median(phaseSamples(Phase::firstKeyringRead));
    if (floorRead > 0 && vontuRead > 0)
        std::printf("first keyring read, median: floor window %.1f ms, vontu %.1f ms, ratio %.2f\n", floorRead, vontuRead,
                    vontuRead / floorRead);
    return 0;
}
