#pragma once

#include "diagnostics/ordered_json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vontu {

class ProcessedRequestStore;

// What the upload of an archive came back with.
struct PullLogUploadResult {
    bool success = false;
    std::optional<QString> objectKey;
    std::optional<qint64> fileSize;
    std::optional<QString> error;
};

// Hands one reply to the link; completes once it has been handed on.
using PullLogSend = std::function<QCoro::Task<>(OrderedJson reply)>;
// Uploads the archive (path, upload kind, request id).
using PullLogUpload = std::function<QCoro::Task<PullLogUploadResult>(QString archivePath, QString kind, QString requestId)>;
using DeviceInfoProvider = std::function<QCoro::Task<OrderedJson>()>;
// The daily log files changed within the given number of days, sorted by path.
using DailyLogLister = std::function<QCoro::Task<QStringList>(int days)>;

// Background time around packing and uploading, for platforms that suspend programs. A desktop
// program is never suspended: begin yields no id, end and the failure notice do nothing.
struct BackgroundTaskHelper {
    static QCoro::Task<std::optional<int>> begin();
    static QCoro::Task<> end(std::optional<int> id);
    static QCoro::Task<bool> notifyFailure();
};

// Answers the server's "pull_log_cmd": checks the command (version, target device, expiry,
// repeats), acknowledges it, packs the daily and start-up logs with the device and local-state
// snapshots into one tar.gz built in a private temporary folder, uploads it and answers with the
// object key, or with a failure code. Every failure becomes a reply, a log record or both;
// nothing is shown to the user. A pull that the process did not finish is taken up again at the
// next start while it is younger than 24 hours.
class PullLogExecutor final {
public:
    struct Parts {
        PullLogSend send;
        PullLogUpload upload;
        DeviceInfoProvider deviceInfoProvider;
        DailyLogLister dailyLogs;
        ProcessedRequestStore* processed = nullptr;
    };

    static constexpr qint64 kPendingTtlMs = 24LL * 60 * 60 * 1000;
    static constexpr int kDefaultDays = 7;

    explicit PullLogExecutor(Parts parts);

    // Completes once the command is answered; never fails.
    QCoro::Task<> handleCommand(QVariantMap command);
    // Takes up the pulls an earlier run left pending.
    QCoro::Task<> resumePending();

    // The process-wide executor (set by the logging wire-up); nullptr until then.
    static PullLogExecutor* current();
    static void install(std::unique_ptr<PullLogExecutor> executor);

    // "debug_log_" + the request id with every character other than ASCII letters, digits, "-"
    // and "_" replaced by "_", + ".tar.gz".
    static QString archiveFileName(const QString& requestId);
    // The start-up diagnostics files (*.log directly in their folder) changed within the days,
    // sorted by path; empty when the folder is missing or cannot be read.
    static QStringList collectStartupLogs(int days);

    struct Shared;

private:
    std::shared_ptr<const Shared> _shared;
};

}  // namespace vontu
