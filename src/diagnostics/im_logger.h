#pragma once

#include "diagnostics/log_level.h"
#include "diagnostics/log_record.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace vontu {

class Timer;

// One destination of the leveled logger.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual QString name() const = 0;
    virtual void write(const LogRecord& record) = 0;
    // The record handed over: the logger's last sink gets it so, and a sink that keeps records
    // takes it without a copy.
    virtual void take(LogRecord&& record) { write(record); }
};

// Into the in-memory ring of the newest 500 records.
class RingLogSink final : public LogSink {
public:
    QString name() const override { return QStringLiteral("ring"); }
    void write(const LogRecord& record) override;
};

// WARN and ERROR records become crash-report breadcrumbs (category = tag). Data is copied, not
// redacted here: the crash reporter's own breadcrumb filter is the one that runs.
class BreadcrumbLogSink final : public LogSink {
public:
    QString name() const override { return QStringLiteral("crash_breadcrumb"); }
    void write(const LogRecord& record) override;
};

// Hands the record to the daily log files without waiting for the disk.
class FileLogSink final : public LogSink {
public:
    QString name() const override { return QStringLiteral("file"); }
    void write(const LogRecord& record) override;
    void take(LogRecord&& record) override;
};

// The process-wide leveled logger. log() is synchronous and never throws; only the file write
// goes on in the background. A log pull may raise the threshold to INFO for 24 hours (persisted,
// so a restart keeps it until it expires).
class ImLogger final {
public:
    using SessionHeaderProvider = std::function<QCoro::Task<QVariantMap>()>;

    static ImLogger& instance();

    // tail: the rest of the message, written out once read (LogRecord::tail).
    void log(LogLevel level, const QString& tag, const QString& message,
             const std::optional<QVariantMap>& data = std::nullopt, SharedLogTail tail = {});
    void logApp(const QString& message, SharedLogTail tail = {}) {
        log(LogLevel::debug, QStringLiteral("APP"), message, std::nullopt, std::move(tail));
    }
    // The same stamped with a time the caller read from the clock (Unix microseconds), so that
    // a line going to several logs reads the clock once.
    void logAppAt(qint64 timeUs, const QString& message, SharedLogTail tail = {});
    void pullLogInfo(const QString& message, const std::optional<QVariantMap>& data = std::nullopt);
    void pullLogWarn(const QString& message, const std::optional<QVariantMap>& data = std::nullopt);
    void pullLogError(const QString& message, const std::optional<QVariantMap>& data = std::nullopt);

    QCoro::Task<> setLevelForPullLog();
    QCoro::Task<> restoreLevel();
    QCoro::Task<> logSessionHeader(QVariantMap extra);
    QVariantMap dumpState() const;

    LogLevel threshold() const { return _threshold; }
    bool levelResetPending() const;

    // Filled by the logging wire-up with the device snapshot; empty before.
    void setSessionHeaderProvider(SessionHeaderProvider provider) { _sessionHeaderProvider = std::move(provider); }

    // Tests: threshold back to debug, no timer, the real sinks.
    void resetForTests();
    void replaceSinkForTests(int index, std::unique_ptr<LogSink> sink);

private:
    void write(LogLevel level, const QString& tag, const QString& message, const std::optional<QVariantMap>& data,
               SharedLogTail tail, qint64 timeUs);
    ImLogger();
    void scheduleLevelReset(qint64 durationMs);
    void writeAll(LogRecord&& record, const QString& failurePrefix);

    LogLevel _threshold = LogLevel::debug;
    QPointer<Timer> _levelReset;
    std::array<std::unique_ptr<LogSink>, 3> _sinks;
    SessionHeaderProvider _sessionHeaderProvider;
};

}  // namespace vontu
