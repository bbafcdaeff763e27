#pragma once

#include "diagnostics/log_record.h"
#include "diagnostics/serial_worker.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace vontu {

// The daily application log: one file per local day, "im_YYYY-MM-DD.log", in the "logs" folder
// of the user's documents folder. Lines are formatted, redacted and appended on a worker thread,
// strictly in call order; the caller never waits for the disk. A line reaches the file within
// 20 ms unless a flush asks for it sooner: a burst of lines is one append. Files older than 3 days go at
// start, and the day files together stay within 20 MiB. After 3 consecutive failed appends file
// logging stops for the rest of the process (the ring and the breadcrumbs go on).
class FileSink final {
public:
    static constexpr qint64 kMaxTotalBytes = 20LL * 1024 * 1024;
    static constexpr int kRetentionDays = 3;
    static constexpr int kFailuresBeforeDegraded = 3;

    static FileSink& instance();

    // Prepares the folder once; a failure leaves the sink degraded until a later init succeeds.
    QCoro::Task<> init();
    bool initNow();

    // Queues the record and returns at once (what the logger's file sink does).
    void enqueue(const LogRecord& record);
    // The same with the clock's time already read (Unix milliseconds), which names the day file.
    void enqueue(const LogRecord& record, qint64 nowMs);
    // The same with a record the caller hands over.
    void enqueue(LogRecord&& record, qint64 nowMs);
    // Queues the record and completes once its line is written or given up.
    QCoro::Task<> append(const LogRecord& record);
    // Completes once everything queued before has been written or given up.
    QCoro::Task<> flush();
    // Blocks until the queue is empty (tests, benchmarks, exit).
    void waitIdle();

    // The log files changed within the last `days` days, sorted by path.
    QCoro::Task<QStringList> filesInRange(int days);

    bool initialized() const { return _initialized.load(); }
    // Lines queued now reach the worker, which writes out their tails (LogTail) with them.
    bool takesLines() const { return _initialized.load() && !_degraded.load(); }
    bool degraded() const { return _degraded.load(); }
    int consecutiveFailures() const { return _consecutiveFailures.load(); }
    std::optional<QString> currentFile() const;
    QString folder() const;

    // One line as it is written (without the line feed).
    static QString formatLine(const LogRecord& record);
    static QString dayFileName(qint64 unixMs);

    // Tests: waits for the worker, then forgets folder, state and counters.
    void resetForTests();

private:
    FileSink() = default;

    struct PendingLine {
        LogRecord record;
        qint64 nowMs = 0;  // the clock when the line was queued; it names the day file
    };

    void scheduleDrain();
    void drain();  // worker thread
    void writeLines(const QString& folder, const std::vector<PendingLine>& lines);  // worker thread
    void writeGroup(const QString& path, const QByteArray& bytes, int lines);
    void enforceTotalSize(const QString& todayPath);
    void cleanup(qint64 nowMs);

    // Someone waits for the queue (a flush, waitIdle): a drain that gathers lines stops waiting.
    void hurry();
    void unhurry();

    mutable std::mutex _mutex;  // guards _pending, _drainQueued, _waiters, _folder and _currentFile
    std::vector<PendingLine> _pending;
    // Worker thread only: an empty queue with room, which becomes the queue at the next drain.
    std::vector<PendingLine> _spare;
    bool _drainQueued = false;
    int _waiters = 0;
    // A queued drain waits on it for more lines before it takes them.
    std::condition_variable _gathered;
    QString _folder;
    std::optional<QString> _currentFile;
    // Worker thread only: the day file whose folder was last summed, and the bytes of the other
    // day files then.
    QString _sizedDayFile;
    qint64 _otherDaysBytes = 0;
    std::atomic<bool> _initialized{false};
    std::atomic<bool> _degraded{false};
    std::atomic<int> _consecutiveFailures{0};
    // Last, so that it is destroyed first: its thread is joined while the state its jobs use still
    // exists.
    SerialWorker _worker;
};

// Folder of the start-up diagnostics' daily file: LOCALAPPDATA (or APPDATA when LOCALAPPDATA is
// not set at all) + Vontu/logs; else HOME (or USERPROFILE when HOME is not set) + .vontu/logs;
// else the temporary folder + vontu/logs. A variable that is set but empty falls through.
QString startupLogFolder();

}  // namespace vontu
