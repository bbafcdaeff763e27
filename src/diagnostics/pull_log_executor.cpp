/*
 * Carries out a remote request for this device's logs: checks the command, acknowledges it, packs
 * log files and device data into an archive, uploads that and reports the outcome. handle drives
 * one command and packAndUpload does the long part; resume goes through entries that earlier runs
 * left in the preferences. The coroutines share one immutable set of parts by shared pointer, and
 * only the file packing leaves the calling thread. Once an id is marked as processed, a repeat is
 * answered from the stored result or with a placeholder.
 */
#include "diagnostics/pull_log_executor.h"

#include "diagnostics/clock_sync.h"
#include "diagnostics/error_hooks.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/local_state_snapshotter.h"
#include "diagnostics/log_archive.h"
#include "diagnostics/print_hook.h"
#include "diagnostics/processed_request_store.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vontu {

namespace {

// Both prefixes are followed by the request id, and resume and dropOrphanedResults cut them off to
// get the id back. Entries outlive the process, so a changed prefix leaves those already stored
// unfound.
const QString kPendingPrefix = QStringLiteral("pending_pull_log:");
const QString kResultPrefix = QStringLiteral("pull_log_result:");
const QString kUploadKind = QStringLiteral("debug_log");
constexpr int kPullLogStackLines = 8;
constexpr qint64 kPullLogDayMs = 24LL * 60 * 60 * 1000;

// Owns the installed executor. Being a function-local static, it is created on first use and does
// not depend on the initialization order of other files.
std::unique_ptr<PullLogExecutor>& executorSlot() {
    static std::unique_ptr<PullLogExecutor> executor;
    return executor;
}

QString stackHead() {
    const QStringList lines = captureStackTrace(2).split(QLatin1Char('\n'));
    return lines.mid(0, kPullLogStackLines).join(QLatin1Char('\n'));
}

void info(const QString& message, const QVariantMap& data) {
    ImLogger::instance().pullLogInfo(message, data);
}
void warn(const QString& message, const QVariantMap& data) {
    ImLogger::instance().pullLogWarn(message, data);
}
void error(const QString& message, const QVariantMap& data) {
    ImLogger::instance().pullLogError(message, data);
}

QVariantMap withId(const QString& requestId) {
    return {{QStringLiteral("requestId"), requestId}};
}

// Keys are written in the order the reply shows them, since OrderedJson keeps insertion order.
OrderedJson failedReply(const QString& requestId, const QString& code, const QString& message) {
    OrderedJson reply = OrderedJson::object();
    reply["v"] = 1;
    reply["type"] = "pull_log_failed";
    reply["requestId"] = requestId.toStdString();
    reply["errorCode"] = code.toStdString();
    reply["errorMsg"] = message.toStdString();
    return reply;
}

// Copies the stored result between the header and the id. Assigning an existing key keeps its
// place, so a result with requestId, logObjectKey, fileSize, fileCount and v comes out as v, type,
// requestId, logObjectKey, fileSize, fileCount. The id is set last so that the caller's value wins
// over the one in the result.
OrderedJson doneReply(const QString& requestId, const OrderedJson& result) {
    OrderedJson reply = OrderedJson::object();
    reply["v"] = 1;
    reply["type"] = "pull_log_done";
    for (auto it = result.begin(); it != result.end(); ++it) reply[it.key()] = it.value();
    reply["requestId"] = requestId.toStdString();
    return reply;
}

QVariant jsonOrNull(const std::optional<QString>& v) {
    return v ? QVariant(*v) : QVariant::fromValue(nullptr);
}

// A private folder for one pull's archive, removed with everything in it when the pull ends.
std::unique_ptr<QTemporaryDir> makePrivateFolder() {
    // QTemporaryDir replaces the X characters with a unique suffix, so pulls running at the same
    // time get separate folders.
    auto dir = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("vontu-pull-log-XXXXXX")));
    if (!dir->isValid()) throw std::runtime_error(("cannot create a temporary folder: " + dir->errorString()).toStdString());
    QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

}  // namespace

// The parts, held apart from the executor. Each running coroutine has its own shared pointer to
// them, so a pull can finish after install has replaced the executor that started it.
struct PullLogExecutor::Shared {
    Parts parts;
};

namespace {

using Shared = PullLogExecutor::Shared;

// Sends one reply and turns a failure into a printed line, so a broken link does not stop the
// pull. Callers therefore cannot tell whether the reply went out. The parameters are taken by
// value because the coroutine outlives the call expression: a reference to a temporary would
// dangle after the first suspension.
QCoro::Task<> sendReply(std::shared_ptr<const Shared> s, OrderedJson reply) {
    try {
        if (!s->parts.send) throw std::runtime_error("no sender");
        co_await s->parts.send(std::move(reply));
    } catch (...) {
        printHook(QStringLiteral("[PullLog] ws send failed: ") + currentExceptionText());
    }
}

QCoro::Task<> sendFailed(std::shared_ptr<const Shared> s, QString requestId, QString code, QString message) {
    co_await sendReply(s, failedReply(requestId, code, message));
}

// A missing store is reported by exception, and the callers here catch it: losing the mark must
// not end the pull.
QCoro::Task<> markProcessed(std::shared_ptr<const Shared> s, QString requestId) {
    if (!s->parts.processed) throw std::runtime_error("no processed-request store");
    co_await s->parts.processed->markProcessed(requestId);
}

// Records a command as under way, so that the next start can find it. startedAt comes from the
// local Clock, the same one resume uses for its age limit; mixing in the ClockSync time would
// shift that limit by the offset. A failed write is only printed, and the pull goes on without the
// entry.
QCoro::Task<> writePending(QVariantMap command, QString requestId) {
    try {
        OrderedJson entry = OrderedJson::object();
        entry["cmd"] = toOrderedJson(QVariant(command));
        entry["status"] = "executing";
        entry["startedAt"] = Clock::instance().nowMs();
        const bool ok = co_await Preferences::instance().setString(kPendingPrefix + requestId, jsonText(entry));
        if (!ok) throw std::runtime_error("preference write failed");
    } catch (...) {
        printHook(QStringLiteral("[PullLog] writePending failed: ") + currentExceptionText());
    }
}

// Ends the bookkeeping of a request: the id is marked first, then the pending entry goes. With
// this order a process that dies in between leaves an id that is already known. The two steps have
// separate try blocks so that a failed mark does not keep the entry alive.
QCoro::Task<> clearPending(std::shared_ptr<const Shared> s, QString requestId) {
    try {
        co_await markProcessed(s, requestId);
    } catch (...) {
    }
    try {
        co_await Preferences::instance().remove(kPendingPrefix + requestId);
    } catch (...) {
    }
}

// A failed write is ignored because the reply to the current request does not depend on it. Only a
// later repeat notices: it gets the placeholder answer from handle.
QCoro::Task<> storeResult(QString requestId, OrderedJson result) {
    try {
        co_await Preferences::instance().setString(kResultPrefix + requestId, jsonText(result));
    } catch (...) {
    }
}

// Absent, empty, malformed and non-object texts all give nullopt, so the caller needs just one
// fallback.
std::optional<OrderedJson> readResult(const QString& requestId) {
    try {
        const auto text = Preferences::instance().getString(kResultPrefix + requestId);
        if (!text || text->isEmpty()) return std::nullopt;
        OrderedJson decoded = OrderedJson::parse(text->toStdString());
        if (!decoded.is_object()) return std::nullopt;
        return decoded;
    } catch (...) {
        return std::nullopt;
    }
}

struct Packed {
    // Size of the compressed archive in bytes, not of the files that went into it.
    qint64 size = 0;
    int fileCount = 0;
};

// What the worker thread made of the files: the packed archive, or why it could not be written,
// and the lines to print about files left out (printed on the main thread).
struct PackOutcome {
    Packed packed;
    // When set, the archive must not be used, and packed still holds its zeros.
    std::optional<QString> error;
    QStringList skipped;
};

// Every file is read whole; one that cannot be read is left out with a line saying why.
std::optional<QByteArray> readWhole(const QString& path, const QString& what, QStringList& skipped) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        skipped << QStringLiteral("[PullLog] read ") + what + path + QStringLiteral(" failed: ") + file.errorString();
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    // A read that breaks off midway drops the whole file, so the archive holds no silently
    // shortened log.
    if (file.error() != QFileDevice::NoError) {
        skipped << QStringLiteral("[PullLog] read ") + what + path + QStringLiteral(" failed: ") + file.errorString();
        return std::nullopt;
    }
    return data;
}

// Runs on a worker thread: up to 20 MiB of logs are read and compressed here, which would stall
// the interface for a good part of a second on the main loop. Touches nothing but its arguments
// and the files.
PackOutcome packFiles(QString archivePath, std::vector<LogArchiveEntry> entries, QStringList dailyLogs,
                      QStringList startupLogs, qint64 nowSeconds) {
    // Exceptions are turned into a text in the outcome, so the lines collected about skipped files
    // reach the caller even when packing fails.
    PackOutcome out;
    try {
        for (const QString& path : dailyLogs) {
            if (auto data = readWhole(path, QString(), out.skipped)) entries.push_back({QFileInfo(path).fileName(), std::move(*data)});
        }
        for (const QString& path : startupLogs) {
            // The folder prefix keeps a startup log from clashing with a daily log of the same
            // name.
            if (auto data = readWhole(path, QStringLiteral("startup "), out.skipped))
                entries.push_back({QStringLiteral("startup/") + QFileInfo(path).fileName(), std::move(*data)});
        }
        const QByteArray archive = buildTarGz(entries, nowSeconds);
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(("cannot write " + archivePath + ": " + file.errorString()).toStdString());
        // QFile buffers its writes, so a full disk may show only at the flush; both results have
        // to be checked before the archive counts as written.
        if (file.write(archive) != archive.size() || !file.flush())
            throw std::runtime_error(("cannot write " + archivePath + ": " + file.errorString()).toStdString());
        file.close();
        // The count covers the JSON entries too: device_info.json, local_state.json, three daily
        // logs and one startup log make 6.
        out.packed = Packed{archive.size(), static_cast<int>(entries.size())};
    } catch (...) {
        out.error = currentExceptionText();
    }
    return out;
}

// Gathers the parts that need the main thread, leaves the file work to packFiles and throws if no
// archive came of it. A failed snapshot only costs local_state.json; the logs are still packed.
QCoro::Task<Packed> buildArchive(QString archivePath, OrderedJson device, QStringList dailyLogs, QStringList startupLogs) {
    std::vector<LogArchiveEntry> entries;
    entries.push_back({QStringLiteral("device_info.json"), jsonText(device).toUtf8()});
    // The snapshot reads the store and the link, which live on the main thread.
    if (const LocalStateSnapshotter* snapshotter = LocalStateSnapshotter::current()) {
        try {
            const OrderedJson state = co_await snapshotter->snapshot();
            entries.push_back({QStringLiteral("local_state.json"), jsonText(state).toUtf8()});
        } catch (...) {
            printHook(QStringLiteral("[PullLog] local_state snapshot failed: ") + currentExceptionText());
        }
    }
    // The future is awaited through a watcher of this thread: the pull goes on on the main loop,
    // where the link and the API client it uses next belong.
    QFuture<PackOutcome> packing = QtConcurrent::run(packFiles, archivePath, std::move(entries), std::move(dailyLogs),
                                                     std::move(startupLogs), Clock::instance().nowMs() / 1000);
    const PackOutcome outcome = co_await packing;
    // Printed before the error is rethrown, so the reasons for skipped files are not lost when
    // packing failed as well.
    for (const QString& line : outcome.skipped) printHook(line);
    if (outcome.error) throw std::runtime_error(outcome.error->toStdString());
    co_return outcome.packed;
}

// Shared ending for failed uploads. The notice is started without waiting, so it cannot delay the
// pull's end; the empty continuation discards its bool result.
QCoro::Task<> failureCleanup(std::shared_ptr<const Shared> s, QString requestId, QString archivePath) {
    co_await clearPending(s, requestId);
    QFile::remove(archivePath);
    fireAndForget(BackgroundTaskHelper::notifyFailure().then([](bool) {}), QStringLiteral("PullLog.failureNotice"));
}

// Lists the logs, packs them, uploads the archive and reports the result. Each expected failure
// sends its own error code, clears the pending entry and returns normally, so only unforeseen
// exceptions reach handle.
QCoro::Task<> packAndUpload(std::shared_ptr<const Shared> s, QVariantMap command, QString requestId, OrderedJson device) {
    info(QStringLiteral("pack&upload enter"), withId(requestId));
    // A missing or non-numeric range falls back to the default; 2.9 counts as 2 days.
    const int days = truncatedInt(command.value(QStringLiteral("timeRangeDays")), PullLogExecutor::kDefaultDays);

    QStringList dailyLogs;
    // C++ forbids co_await inside a catch handler. The handler therefore only keeps the text, and
    // the reply is sent after it; the same pattern returns throughout the code below.
    std::optional<QString> readError;
    try {
        if (!s->parts.dailyLogs) throw std::runtime_error("no log file lister");
        dailyLogs = co_await s->parts.dailyLogs(days);
    } catch (...) {
        readError = currentExceptionText();
    }
    if (readError) {
        error(QStringLiteral("read logs failed"), {{QStringLiteral("err"), *readError}});
        co_await sendFailed(s, requestId, QStringLiteral("READ_FAILED"), *readError);
        co_await clearPending(s, requestId);
        co_return;
    }
    info(QStringLiteral("logs listed"), {{QStringLiteral("requestId"), requestId}, {QStringLiteral("count"), dailyLogs.size()}});
    // Startup logs are optional: a failure there gives an empty list and does not end the pull,
    // unlike the daily logs above.
    const QStringList startupLogs = PullLogExecutor::collectStartupLogs(days);

    OrderedJson archiveDevice = device.is_object() ? device : OrderedJson::object();
    archiveDevice["clockOffsetMs"] = ClockSync::instance().offsetMs();
    archiveDevice["monotonicMs"] = ClockSync::instance().monotonicMs();
    // The local time shifted by the offset: a local 1000000 ms with an offset of -250 ms gives
    // 999750.
    archiveDevice["dumpedAt"] = Clock::instance().nowMs() + ClockSync::instance().offsetMs();

    // The folder (and the archive in it) goes when this pull ends, whichever way it ends.
    std::unique_ptr<QTemporaryDir> folder;
    QString archivePath;
    Packed packed;
    std::optional<QString> packError;
    QString packStack;
    try {
        folder = makePrivateFolder();
        archivePath = QDir(folder->path()).filePath(PullLogExecutor::archiveFileName(requestId));
        packed = co_await buildArchive(archivePath, archiveDevice, dailyLogs, startupLogs);
    } catch (...) {
        packError = currentExceptionText();
        packStack = stackHead();
    }
    if (packError) {
        error(QStringLiteral("pack failed"), {{QStringLiteral("err"), *packError}, {QStringLiteral("stack"), packStack}});
        co_await sendFailed(s, requestId, QStringLiteral("PACK_FAILED"), *packError);
        co_await clearPending(s, requestId);
        co_return;
    }
    info(QStringLiteral("packed"), {{QStringLiteral("requestId"), requestId},
                                    {QStringLiteral("archiveSize"), packed.size},
                                    {QStringLiteral("fileCount"), packed.fileCount}});

    info(QStringLiteral("before upload"), {{QStringLiteral("requestId"), requestId}, {QStringLiteral("archivePath"), archivePath}});
    // An exception from the upload becomes an unsuccessful result carrying its text, so it takes
    // the same path as a failure the upload reports itself.
    PullLogUploadResult result;
    try {
        if (!s->parts.upload) throw std::runtime_error("no upload hook");
        result = co_await s->parts.upload(archivePath, kUploadKind, requestId);
    } catch (...) {
        result = PullLogUploadResult{false, std::nullopt, std::nullopt, currentExceptionText()};
    }
    std::optional<QString> afterUploadError;
    try {
        info(QStringLiteral("upload returned"),
             {{QStringLiteral("requestId"), requestId},
              {QStringLiteral("success"), result.success},
              {QStringLiteral("objectKey"), jsonOrNull(result.objectKey)},
              {QStringLiteral("fileSize"), result.fileSize ? QVariant(*result.fileSize) : QVariant::fromValue(nullptr)},
              {QStringLiteral("error"), jsonOrNull(result.error)}});
    } catch (...) {
        afterUploadError = currentExceptionText();
    }
    if (afterUploadError) {
        error(QStringLiteral("upload throw"), {{QStringLiteral("err"), *afterUploadError}});
        co_await sendFailed(s, requestId, QStringLiteral("UPLOAD_FAILED"), *afterUploadError);
        co_await failureCleanup(s, requestId, archivePath);
        co_return;
    }
    if (!result.success) {
        // An absent or empty error is replaced, so the reply always carries a message.
        const QString message = result.error && !result.error->isEmpty() ? *result.error : QStringLiteral("upload failed");
        co_await sendFailed(s, requestId, QStringLiteral("UPLOAD_FAILED"), message);
        co_await failureCleanup(s, requestId, archivePath);
        co_return;
    }
    if (result.objectKey && !result.objectKey->isEmpty()) {
        OrderedJson cached = OrderedJson::object();
        cached["requestId"] = requestId.toStdString();
        cached["logObjectKey"] = result.objectKey->toStdString();
        // The size reported by the upload wins; the local archive size stands in when there is
        // none.
        cached["fileSize"] = result.fileSize.value_or(packed.size);
        cached["fileCount"] = packed.fileCount;
        cached["v"] = 1;
        // Stored before the reply goes out: if the link drops the reply, a repeat of the request
        // can still be answered with the object key. The pending entry is cleared last, after the
        // reply was attempted.
        co_await storeResult(requestId, cached);
        co_await sendReply(s, doneReply(requestId, cached));
        co_await clearPending(s, requestId);
        QFile::remove(archivePath);
        co_return;
    }
    // An upload that succeeds without a key counts as failed, because the requester would have
    // nothing to fetch the archive by.
    co_await sendFailed(s, requestId, QStringLiteral("UPLOAD_NO_KEY"), QStringLiteral("upload returned no objectKey"));
    co_await failureCleanup(s, requestId, archivePath);
}

// Runs one command from validation to final reply. The checks go from version and id over target
// device and expiry to repeats; each rejection returns before the id is marked, so a command
// refused for its device or its age leaves no trace in the store. What escapes the inner handlers
// ends up in fatal and is reported at the bottom.
QCoro::Task<> handle(std::shared_ptr<const Shared> s, QVariantMap command) {
    // Declared outside the try block because the error report after it still needs them.
    QString requestId;
    std::optional<QString> fatal;
    QString fatalStack;
    try {
        // The id may arrive as a number: 42 and 42.0 both become "42".
        requestId = looseText(command.value(QStringLiteral("requestId")));
        // A missing or non-numeric version becomes 0 and is refused below.
        const int version = truncatedInt(command.value(QStringLiteral("v")), 0);
        const QString target = looseText(command.value(QStringLiteral("targetDeviceId")));
        const QVariant expireAt = command.value(QStringLiteral("expireAt"));
        const QStringList keys = command.keys();
        info(QStringLiteral("cmd received"), {{QStringLiteral("requestId"), requestId},
                                              {QStringLiteral("v"), command.value(QStringLiteral("v"))},
                                              {QStringLiteral("targetDeviceId"), target},
                                              {QStringLiteral("expireAt"), expireAt},
                                              {QStringLiteral("timeRangeDays"), command.value(QStringLiteral("timeRangeDays"))},
                                              {QStringLiteral("keys"), keys}});

        if (version != 1) {
            warn(QStringLiteral("unsupported version"), {{QStringLiteral("requestId"), requestId}, {QStringLiteral("v"), version}});
            // Without an id the sender could not match the reply to its request, so only the log
            // records the refusal.
            if (!requestId.isEmpty())
                co_await sendFailed(s, requestId, QStringLiteral("BAD_VERSION"), QStringLiteral("v=%1").arg(version));
            co_return;
        }
        if (requestId.isEmpty()) {
            warn(QStringLiteral("missing requestId"), {{QStringLiteral("keys"), keys}});
            co_return;
        }

        OrderedJson device = OrderedJson::object();
        try {
            if (!s->parts.deviceInfoProvider) throw std::runtime_error("no device info provider");
            device = co_await s->parts.deviceInfoProvider();
        } catch (...) {
            printHook(QStringLiteral("[PullLog] deviceInfoProvider failed: ") + currentExceptionText());
            // An empty object leaves the local id empty, so a failing provider ends in
            // DEVICE_MISMATCH rather than in a pull for an unconfirmed device.
            device = OrderedJson::object();
        }
        QString localDeviceId;
        if (device.is_object() && device.contains("deviceId")) localDeviceId = looseText(fromOrderedJson(device["deviceId"]));

        // The empty target needs its own test: with no local id known, two empty strings would
        // compare equal and let the command through.
        if (target.isEmpty() || target != localDeviceId) {
            warn(QStringLiteral("targetDeviceId mismatch"), {{QStringLiteral("requestId"), requestId},
                                                             {QStringLiteral("target"), target},
                                                             {QStringLiteral("local"), localDeviceId}});
            co_await sendFailed(s, requestId, QStringLiteral("DEVICE_MISMATCH"),
                                QStringLiteral("target=") + target + QStringLiteral(" local=") + localDeviceId);
            co_return;
        }

        // A missing, non-numeric, zero or negative expireAt means no expiry. The comparison is
        // strict: with an expiry of 5000 the command is still accepted at 5000 and refused at
        // 5001.
        const double expiry = isNumber(expireAt) ? expireAt.toDouble() : 0.0;
        const qint64 nowMs = ClockSync::instance().now();
        if (expiry > 0 && static_cast<double>(nowMs) > expiry) {
            warn(QStringLiteral("cmd expired"), {{QStringLiteral("requestId"), requestId},
                                                 {QStringLiteral("expireAt"), expireAt},
                                                 {QStringLiteral("nowMs"), nowMs}});
            co_await sendFailed(s, requestId, QStringLiteral("EXPIRED"), QStringLiteral("cmd expired"));
            co_return;
        }

        if (!s->parts.processed) throw std::runtime_error("no processed-request store");
        const bool seen = co_await s->parts.processed->contains(requestId);
        if (seen) {
            warn(QStringLiteral("already processed"),
                 {{QStringLiteral("requestId"), requestId}, {QStringLiteral("hasCached"), readResult(requestId).has_value()}});
            // A repeat is answered as done without packing again. If no stored result can be read,
            // for instance while the first pull is still running, the placeholder key and zero
            // counts take its place.
            OrderedJson result = OrderedJson::object();
            if (auto cached = readResult(requestId)) {
                result = std::move(*cached);
            } else {
                result["requestId"] = requestId.toStdString();
                result["logObjectKey"] = "already_processed";
                result["fileSize"] = 0;
                result["fileCount"] = 0;
                result["v"] = 1;
            }
            co_await sendReply(s, doneReply(requestId, result));
            co_return;
        }

        info(QStringLiteral("before ack"), withId(requestId));
        OrderedJson ack = OrderedJson::object();
        ack["v"] = 1;
        ack["type"] = "pull_log_ack";
        ack["requestId"] = requestId.toStdString();
        // Sent ahead of the packing and upload, so the requester need not wait for those to learn
        // that the command was accepted.
        co_await sendReply(s, std::move(ack));
        info(QStringLiteral("after ack"), withId(requestId));

        // Marked before the work starts, so that a repeat arriving during the upload does not
        // start a second one. A failure is only logged; clearPending marks the id again at the
        // end.
        try {
            co_await markProcessed(s, requestId);
        } catch (...) {
            warn(QStringLiteral("markProcessed failed"),
                 {{QStringLiteral("requestId"), requestId}, {QStringLiteral("err"), currentExceptionText()}});
        }
        co_await writePending(command, requestId);
        info(QStringLiteral("pending written"), withId(requestId));
        try {
            co_await ImLogger::instance().setLevelForPullLog();
        } catch (...) {
            warn(QStringLiteral("setLevel failed"), {{QStringLiteral("requestId"), requestId}, {QStringLiteral("err"), currentExceptionText()}});
        }
        info(QStringLiteral("level set"), withId(requestId));

        const std::optional<int> bgId = co_await BackgroundTaskHelper::begin();
        info(QStringLiteral("bg begin"), {{QStringLiteral("requestId"), requestId},
                                          {QStringLiteral("bgId"), bgId ? QVariant(*bgId) : QVariant::fromValue(nullptr)}});
        // Caught here and not by the outer handler, so that the end call below runs on failure too
        // and begin keeps its counterpart.
        std::optional<QString> packError;
        try {
            co_await packAndUpload(s, command, requestId, device);
        } catch (...) {
            packError = currentExceptionText();
            fatalStack = stackHead();
        }
        co_await BackgroundTaskHelper::end(bgId);
        info(QStringLiteral("bg end"), withId(requestId));
        if (packError) fatal = packError;
    } catch (...) {
        fatal = currentExceptionText();
        fatalStack = stackHead();
    }
    if (!fatal) co_return;
    error(QStringLiteral("handle fatal"),
          {{QStringLiteral("requestId"), requestId}, {QStringLiteral("err"), *fatal}, {QStringLiteral("stack"), fatalStack}});
    // An error raised before the id was read can only be logged, as there is no request to answer.
    if (requestId.isEmpty()) co_return;
    co_await sendFailed(s, requestId, QStringLiteral("INTERNAL_ERROR"), *fatal);
    co_await clearPending(s, requestId);
}

// A cached result answers only a repeat of a request still marked as processed; once the mark
// has aged out (7 days) nothing reads it again, so it goes too instead of piling up for ever.
QCoro::Task<> dropOrphanedResults(std::shared_ptr<const Shared> s) {
    // Without a store the age of a result cannot be judged, so nothing is removed.
    if (!s->parts.processed) co_return;
    auto& prefs = Preferences::instance();
    for (const QString& key : prefs.keys()) {
        if (!key.startsWith(kResultPrefix)) continue;
        try {
            // The first contains call loads the store and prunes ids older than seven days, so an
            // aged-out id reports false here. The key "pull_log_result:abc" is looked up as "abc".
            const bool kept = co_await s->parts.processed->contains(key.mid(kResultPrefix.size()));
            if (!kept) co_await prefs.remove(key);
        } catch (...) {
            printHook(QStringLiteral("[PullLog] dropping result ") + key + QStringLiteral(" failed: ") + currentExceptionText());
        }
    }
}

// Goes through the pending entries one by one: old ones are answered with EXPIRED_LOCAL and
// removed, unusable ones are removed, and the others are handed to handle. An error in one entry
// does not keep the rest from being looked at.
QCoro::Task<> resume(std::shared_ptr<const Shared> s) {
    try {
        co_await dropOrphanedResults(s);
        auto& prefs = Preferences::instance();
        // The matching keys are copied first, because the loop below removes preferences while it
        // runs.
        QStringList keys;
        for (const QString& key : prefs.keys())
            if (key.startsWith(kPendingPrefix)) keys << key;
        if (keys.isEmpty()) co_return;
        const qint64 cutoff = Clock::instance().nowMs() - PullLogExecutor::kPendingTtlMs;
        for (const QString& key : keys) {
            std::optional<QString> entryError;
            try {
                const auto text = prefs.getString(key);
                if (!text || text->isEmpty()) {
                    co_await prefs.remove(key);
                    continue;
                }
                // Text that is no JSON at all throws here and is reported below.
                const OrderedJson entry = OrderedJson::parse(text->toStdString());
                if (!entry.is_object()) {
                    co_await prefs.remove(key);
                    continue;
                }
                const OrderedJson cmd = entry.contains("cmd") ? entry["cmd"] : OrderedJson();
                // Stays 0 when startedAt is missing or not a number, which puts the entry far
                // before the cutoff and so treats it as expired.
                qint64 started = 0;
                if (entry.contains("startedAt") && entry["startedAt"].is_number()) {
                    const double d = std::trunc(entry["startedAt"].get<double>());
                    // The clamp keeps the value inside the range of qint64 (about 9.22e18), since
                    // casting a larger double is undefined.
                    if (std::isfinite(d)) started = static_cast<qint64>(std::clamp(d, -9.0e18, 9.0e18));
                }
                QString cmdRequestId;
                if (cmd.is_object() && cmd.contains("requestId")) cmdRequestId = looseText(fromOrderedJson(cmd["requestId"]));
                if (started < cutoff) {
                    // An entry whose command lacks an id can still be answered through the id in
                    // its key.
                    const QString requestId = !cmdRequestId.isEmpty() ? cmdRequestId : key.mid(kPendingPrefix.size());
                    try {
                        if (!requestId.isEmpty()) {
                            co_await sendFailed(s, requestId, QStringLiteral("EXPIRED_LOCAL"),
                                                QStringLiteral("pending ttl expired on cold start"));
                            try {
                                co_await markProcessed(s, requestId);
                            } catch (...) {
                            }
                        }
                    } catch (...) {
                        printHook(QStringLiteral("[PullLog] expired notify failed: ") + currentExceptionText());
                    }
                    co_await prefs.remove(key);
                    continue;
                }
                if (cmd.is_object() && !cmdRequestId.isEmpty()) {
                    printHook(QStringLiteral("[PullLog] resume pending requestId=") + cmdRequestId);
                    // Started without waiting for its end, so a long upload does not hold up the
                    // remaining entries.
                    fireAndForget(handle(s, toVariantMap(cmd)), QStringLiteral("PullLogExecutor.handleCommand"));
                    continue;
                }
                // Reached by entries that are recent but hold no command object or no id, so there
                // is nothing to run.
                co_await prefs.remove(key);
            } catch (...) {
                entryError = currentExceptionText();
            }
            if (entryError) {
                printHook(QStringLiteral("[PullLog] resume entry ") + key + QStringLiteral(" failed: ") + *entryError);
                // An entry that failed, such as one that does not parse, is removed so that it
                // does not fail again at the next start.
                try {
                    co_await prefs.remove(key);
                } catch (...) {
                }
            }
        }
    } catch (...) {
        printHook(QStringLiteral("[PullLog] resumePending failed: ") + currentExceptionText());
    }
}

}  // namespace

// Takes no background task and so has no id to give: handle logs a null bgId and passes the empty
// value on to end, which ignores it.
QCoro::Task<std::optional<int>> BackgroundTaskHelper::begin() {
    co_return std::nullopt;
}

QCoro::Task<> BackgroundTaskHelper::end(std::optional<int>) {
    co_return;
}

QCoro::Task<bool> BackgroundTaskHelper::notifyFailure() {
    co_return false;
}

PullLogExecutor::PullLogExecutor(Parts parts) : _shared(std::make_shared<const Shared>(Shared{std::move(parts)})) {}

// Not a coroutine itself: it passes on the task of handle, which owns its copies of the parts and
// the command. The returned task therefore does not use this object after the call.
QCoro::Task<> PullLogExecutor::handleCommand(QVariantMap command) {
    return handle(_shared, std::move(command));
}

QCoro::Task<> PullLogExecutor::resumePending() {
    return resume(_shared);
}

// Null until an executor is installed. The pointer is not owning and becomes invalid when install
// replaces the executor, so it should not be kept across a suspension.
PullLogExecutor* PullLogExecutor::current() {
    return executorSlot().get();
}

// Destroys the previous executor, if there was one; pulls it started keep running on their shared
// parts. Passing null leaves no current executor.
void PullLogExecutor::install(std::unique_ptr<PullLogExecutor> executor) {
    executorSlot() = std::move(executor);
}

// Reduces the id to ASCII letters, digits, hyphen and underscore, so separators and dots cannot
// lead out of the folder: "a/b:7" gives "debug_log_a_b_7.tar.gz". Different ids may map to one
// name, which does no harm since each pull has its own folder.
QString PullLogExecutor::archiveFileName(const QString& requestId) {
    QString safe;
    safe.reserve(requestId.size());
    for (const QChar c : requestId) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        safe += keep ? c : QLatin1Char('_');
    }
    return QStringLiteral("debug_log_") + safe + QStringLiteral(".tar.gz");
}

QStringList PullLogExecutor::collectStartupLogs(int days) {
    try {
        const QDir dir(startupLogFolder());
        if (!dir.exists()) return {};
        // The day constant is 64 bits wide, which makes the product so too: 30 days are 2592000000
        // ms, more than an int holds.
        const QDateTime cutoff = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs() - days * kPullLogDayMs);
        QStringList out;
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!info.filePath().toLower().endsWith(QLatin1String(".log"))) continue;
            // Strictly newer: a file last changed exactly at the cutoff is left out.
            if (info.lastModified() > cutoff) out << info.filePath();
        }
        // Sorting by path gives the archive entries a fixed order, whatever order the folder
        // listing returns.
        std::sort(out.begin(), out.end());
        return out;
    } catch (...) {
        printHook(QStringLiteral("[PullLog] _collectStartupLogs failed: ") + currentExceptionText());
        return {};
    }
}

}  // namespace vontu
