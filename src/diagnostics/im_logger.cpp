/*
 * Turns log calls into records and hands each one to three sinks in order: the memory ring, the
 * crash breadcrumbs and the daily file. log() and logAppAt() check the threshold and go through
 * write(), while logSessionHeader() builds its record itself and skips that check; both paths meet
 * in writeAll(). The threshold can be raised for a log pull, and its level and expiry are kept in
 * the preferences so that restoreLevel() finds them after a restart. One timer ends the raised
 * level and clears both stored values.
 */
#include "diagnostics/im_logger.h"

#include "diagnostics/clock_sync.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/log_ring_buffer.h"
#include "diagnostics/log_time.h"
#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"

#include <QDateTime>

namespace vontu {

namespace {

// 86,400,000 ms, well inside the int range a timer interval has.
constexpr qint64 kPullLogLevelMs = 24LL * 60 * 60 * 1000;
// The two keys form a pair: restoreLevel() does nothing unless it can read both.
const QString kLevelKey = QStringLiteral("im_logger_level");
const QString kExpiryKey = QStringLiteral("im_logger_level_expiry");

qint64 wallMsFloor() {
    return unixMsOfUs(Clock::instance().nowUs());
}

}  // namespace

void RingLogSink::write(const LogRecord& record) {
    LogRingBuffer::instance().append(record);
}

void BreadcrumbLogSink::write(const LogRecord& record) {
    // Levels are compared as text, so what is neither INFO nor DEBUG passes. Below, ERROR maps to
    // error and the rest to warning.
    if (record.level == QLatin1String("INFO") || record.level == QLatin1String("DEBUG")) return;
    try {
        CrashBreadcrumb crumb;
        crumb.message = record.text();
        crumb.category = record.tag;
        if (record.data) crumb.data = QVariantMap(*record.data);
        // Microseconds to milliseconds: 1,500,000 becomes 1,500.
        crumb.timestampMs = record.timeUs / 1000;
        crumb.level = record.level == QLatin1String("ERROR") ? CrashLevel::error : CrashLevel::warning;
        CrashReporter::addClientBreadcrumb(std::move(crumb));
    } catch (...) {
        // Breadcrumbs are best effort; the ring and the file still have the record.
    }
}

void FileLogSink::write(const LogRecord& record) {
    // The record's own time names its day file: the clock is not read again.
    FileSink::instance().enqueue(record, unixMsOfUs(record.timeUs));
}

void FileLogSink::take(LogRecord&& record) {
    const qint64 ms = unixMsOfUs(record.timeUs);
    // The move picks the overload that takes the record over; write() above can only use the const
    // one.
    FileSink::instance().enqueue(std::move(record), ms);
}

ImLogger& ImLogger::instance() {
    static ImLogger logger;
    return logger;
}

ImLogger::ImLogger() {
    // The stopwatch of the clock offset runs from the first record on.
    (void)ClockSync::instance();
    // The file sink stands last because writeAll() calls take() on the last slot only, and it is
    // the one sink here that overrides take().
    _sinks[0] = std::make_unique<RingLogSink>();
    _sinks[1] = std::make_unique<BreadcrumbLogSink>();
    _sinks[2] = std::make_unique<FileLogSink>();
}

// Each sink has its own try block, so one that throws is reported by name and the loop goes on to
// the next. The record must stay whole until the last slot, which may move from it; nothing may
// read it after that.
void ImLogger::writeAll(LogRecord&& record, const QString& failurePrefix) {
    for (size_t i = 0; i < _sinks.size(); ++i) {
        LogSink& sink = *_sinks[i];
        try {
            // The last sink takes the record itself: every record is copied once less.
            if (i + 1 < _sinks.size()) {
                sink.write(record);
            } else {
                sink.take(std::move(record));
            }
        } catch (...) {
            printHook(failurePrefix + sink.name() + QStringLiteral(" failed: ") + currentExceptionText());
        }
    }
}

void ImLogger::log(LogLevel level, const QString& tag, const QString& message,
                   const std::optional<QVariantMap>& data, SharedLogTail tail) {
    // The comparison relies on the LogLevel values rising with severity. A record below the
    // threshold returns before the clock is read or a record is built.
    if (static_cast<int>(level) < static_cast<int>(_threshold)) return;
    write(level, tag, message, data, std::move(tail), Clock::instance().nowUs());
}

void ImLogger::logAppAt(qint64 timeUs, const QString& message, SharedLogTail tail) {
    if (static_cast<int>(LogLevel::debug) < static_cast<int>(_threshold)) return;
    write(LogLevel::debug, QStringLiteral("APP"), message, std::nullopt, std::move(tail), timeUs);
}

// Sink failures are already caught inside writeAll(), so the catch here is mainly for building the
// record. It prints level, tag and message, which keeps the text visible although no sink may have
// got it.
void ImLogger::write(LogLevel level, const QString& tag, const QString& message, const std::optional<QVariantMap>& data,
                     SharedLogTail tail, qint64 timeUs) {
    try {
        writeAll(LogRecord{timeUs, logLevelName(level), tag, message, data, std::move(tail)},
                 QStringLiteral("[ImLogger] sink "));
    } catch (...) {
        printHook(QStringLiteral("[ImLogger] _log failed: ") + currentExceptionText() + QStringLiteral(" | ") +
                  logLevelName(level) + QLatin1Char(' ') + tag + QLatin1Char(' ') + message);
    }
}

// The three pull-log calls share one tag and use INFO or higher, so they still pass at the
// threshold setLevelForPullLog() sets.
void ImLogger::pullLogInfo(const QString& message, const std::optional<QVariantMap>& data) {
    log(LogLevel::info, QStringLiteral("PULL_LOG"), message, data);
}

void ImLogger::pullLogWarn(const QString& message, const std::optional<QVariantMap>& data) {
    log(LogLevel::warn, QStringLiteral("PULL_LOG"), message, data);
}

void ImLogger::pullLogError(const QString& message, const std::optional<QVariantMap>& data) {
    log(LogLevel::error, QStringLiteral("PULL_LOG"), message, data);
}

// The QPointer turns null when the timer is deleted, so a finished, deleted or never started timer
// gives false.
bool ImLogger::levelResetPending() const {
    return _levelReset && _levelReset->isActive();
}

void ImLogger::scheduleLevelReset(qint64 durationMs) {
    // At most one reset is pending: the earlier timer goes before the new one is made, or it would
    // end the new period too soon.
    delete _levelReset.data();
    // Timer intervals are int milliseconds; 24 h fits, a longer stored expiry is cut to the limit.
    const int ms = static_cast<int>(std::clamp<qint64>(durationMs, 0, std::numeric_limits<int>::max()));
    _levelReset = Timer::singleShot(ms, nullptr, [] {
        auto& self = ImLogger::instance();
        // The threshold drops at once, before the stored pair is removed, so the level does not
        // depend on how the removal ends.
        self._threshold = LogLevel::debug;
        auto& prefs = Preferences::instance();
        // The keys are passed as parameters and not captured: parameters live in the coroutine's
        // frame, whereas captures would die with the temporary lambda at the first suspension.
        fireAndForget(
            [](Preferences* p, QString a, QString b) -> QCoro::Task<> {
                co_await p->remove(a);
                co_await p->remove(b);
            }(&prefs, kLevelKey, kExpiryKey),
            QStringLiteral("ImLogger.levelReset"));
    });
}

QCoro::Task<> ImLogger::setLevelForPullLog() {
    // Takes effect before the first co_await, so records logged while the preferences are written
    // are already filtered. The old timer goes here too, as it could otherwise fire during those
    // writes.
    _threshold = LogLevel::info;
    delete _levelReset.data();
    try {
        auto& prefs = Preferences::instance();
        const bool okLevel = co_await prefs.setString(kLevelKey, QStringLiteral("INFO"));
        const bool okExpiry = co_await prefs.setInt(kExpiryKey, wallMsFloor() + kPullLogLevelMs);
        // Both halves must be stored, since restoreLevel() ignores a level without an expiry. A
        // refused write is turned into an exception to share the handler below.
        if (!okLevel || !okExpiry) throw std::runtime_error("preference write failed");
        scheduleLevelReset(kPullLogLevelMs);
    } catch (...) {
        printHook(QStringLiteral("[ImLogger] setLevel persist failed: ") + currentExceptionText());
    }
}

QCoro::Task<> ImLogger::restoreLevel() {
    try {
        auto& prefs = Preferences::instance();
        const auto level = parseLogLevel(prefs.getString(kLevelKey));
        const auto expiry = prefs.getInt(kExpiryKey);
        if (!level || !expiry) co_return;
        const qint64 now = wallMsFloor();
        // Only the rest of the period is scheduled: with an expiry of 5,000 and a current time of
        // 3,000 the timer gets 2,000 ms. An expiry equal to now counts as over, and then the pair
        // is removed and the threshold left alone.
        if (now < *expiry) {
            _threshold = *level;
            scheduleLevelReset(*expiry - now);
        } else {
            co_await prefs.remove(kLevelKey);
            co_await prefs.remove(kExpiryKey);
        }
    } catch (...) {
        printHook(QStringLiteral("[ImLogger] restoreLevel failed: ") + currentExceptionText());
    }
}

// extra is taken by value because the coroutine still needs it after waiting for the provider. A
// provider that throws does not cost the header: its error text takes the place of the snapshot.
QCoro::Task<> ImLogger::logSessionHeader(QVariantMap extra) {
    try {
        QVariantMap base;
        if (_sessionHeaderProvider) {
            try {
                base = co_await _sessionHeaderProvider();
            } catch (...) {
                const QString error = currentExceptionText();
                printHook(QStringLiteral("[ImLogger] sessionHeaderProvider failed: ") + error);
                base = QVariantMap{{QStringLiteral("providerError"), error}};
            }
        }
        QVariantMap data = base;
        // insert() replaces an existing key, so the caller's values win: {a:1, b:2} with extra
        // {b:3} gives {a:1, b:3}.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) data.insert(it.key(), it.value());
        LogRecord record{Clock::instance().nowUs(), QStringLiteral("INFO"), QStringLiteral("IM_ENV"),
                         QStringLiteral("session header"), data};
        // Written whatever the threshold is.
        writeAll(std::move(record), QStringLiteral("[ImLogger] header sink "));
    } catch (...) {
        printHook(QStringLiteral("[ImLogger] logSessionHeader fatal: ") + currentExceptionText());
    }
}

QVariantMap ImLogger::dumpState() const {
    QVariantList sinks;
    for (const auto& sink : _sinks) sinks << sink->name();
    auto& file = FileSink::instance();
    // Read once, so that the test and the dereference below see the same value.
    const auto current = file.currentFile();
    return {
        {QStringLiteral("level"), logLevelName(_threshold)},
        {QStringLiteral("sinks"), sinks},
        {QStringLiteral("ringBuffer"),
         QVariantMap{{QStringLiteral("size"), LogRingBuffer::instance().size()},
                     {QStringLiteral("capacity"), LogRingBuffer::capacity}}},
        {QStringLiteral("fileSink"),
         QVariantMap{{QStringLiteral("degraded"), file.degraded()},
                     {QStringLiteral("currentFile"), current ? QVariant(*current) : QVariant()}}},
        {QStringLiteral("clockSync"),
         QVariantMap{{QStringLiteral("offsetMs"), ClockSync::instance().offsetMs()},
                     {QStringLiteral("monotonicMs"), ClockSync::instance().monotonicMs()}}},
    };
}

// Stored preferences are not touched, so a later restoreLevel() can still find a level there.
void ImLogger::resetForTests() {
    _threshold = LogLevel::debug;
    delete _levelReset.data();
    _sinks[0] = std::make_unique<RingLogSink>();
    _sinks[1] = std::make_unique<BreadcrumbLogSink>();
    _sinks[2] = std::make_unique<FileLogSink>();
    _sessionHeaderProvider = nullptr;
}

void ImLogger::replaceSinkForTests(int index, std::unique_ptr<LogSink> sink) {
    // at() throws for an index outside 0 to 2; a negative one becomes a huge size_t and throws as
    // well. A sink put at index 2 is called through take(), which by default forwards to write().
    _sinks.at(static_cast<size_t>(index)) = std::move(sink);
}

}  // namespace vontu
