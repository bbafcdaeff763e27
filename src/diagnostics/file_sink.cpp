#include "diagnostics/file_sink.h"

#include "diagnostics/log_redactor.h"
#include "diagnostics/log_time.h"
#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vontu {

namespace {

constexpr qint64 kFileSinkDayMs = 24LL * 60 * 60 * 1000;
// A drain waits this long for more lines before it writes, so that a burst (a frame's lines, a
// catch-up) wakes the worker and opens the file once instead of once per line; a flush, or this
// many lines queued, ends the wait at once.
constexpr std::chrono::milliseconds kGatherTime{20};
constexpr size_t kGatherLines = 512;
// The room of a drained queue kept for the next one, at most.
constexpr size_t kSpareLines = 4 * kGatherLines;

// QJsonValue::fromVariant turns what it cannot encode into null; a line must rather go without
// its data than carry a silently wrong value.
bool encodable(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QJsonValue:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonDocument:
        return true;
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList:
        return std::all_of(v.toList().cbegin(), v.toList().cend(), [](const QVariant& e) { return encodable(e); });
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        return std::all_of(m.cbegin(), m.cend(), [](const QVariant& e) { return encodable(e); });
    }
    case QMetaType::QVariantHash: {
        const QVariantHash h = v.toHash();
        return std::all_of(h.cbegin(), h.cend(), [](const QVariant& e) { return encodable(e); });
    }
    default:
        return false;
    }
}

// The day files, "im_*.log" in any case as the folder's wildcard filter took them, by name. Matched
// by hand: the filter is a regular expression compiled for the pattern, and the expression library
// with its compiler is some 0.4 MB the start would otherwise map for this one list.
QStringList listDayFiles(const QString& folder) {
    QDir dir(folder);
    if (!dir.exists()) return {};
    QStringList names = dir.entryList(QDir::Files, QDir::Name);
    names.removeIf([](const QString& name) {
        return !name.startsWith(QLatin1String("im_"), Qt::CaseInsensitive) ||
               !name.endsWith(QLatin1String(".log"), Qt::CaseInsensitive);
    });
    return names;
}

}  // namespace

FileSink& FileSink::instance() {
    static FileSink sink;
    return sink;
}

QString FileSink::dayFileName(qint64 unixMs) {
    return QStringLiteral("im_") + localDateDashed(unixMs) + QStringLiteral(".log");
}

QString FileSink::formatLine(const LogRecord& record) {
    QString line;
    const QString* const tail = record.tail ? &record.tail->text() : nullptr;
    line.reserve(40 + record.level.size() + record.tag.size() + record.message.size() + (tail ? tail->size() : 0));
    line += isoUtcTime(record.timeUs);
    line += QStringLiteral(" [");
    line += record.level;
    line += QStringLiteral("] [");
    line += record.tag;
    line += QStringLiteral("] ");
    line += record.message;
    if (tail) line += *tail;
    if (record.data && !record.data->isEmpty()) {
        try {
            const QVariantMap redacted = LogRedactor::redactFields(*record.data);
            if (encodable(redacted)) {
                line += QLatin1Char(' ');
                line += QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(redacted)).toJson(QJsonDocument::Compact));
            }
        } catch (...) {
            // The data part is left out; the message still gets written.
        }
    }
    return line;
}

bool FileSink::initNow() {
    if (_initialized.load()) return true;
    try {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (docs.isEmpty()) throw std::runtime_error("no documents folder");
        const QString folder = QDir(docs).filePath(QStringLiteral("logs"));
        if (!QDir().mkpath(folder)) throw std::runtime_error(("cannot create " + folder).toStdString());
        {
            std::lock_guard lock(_mutex);
            _folder = folder;
        }
        _degraded = false;
        _consecutiveFailures = 0;
        _initialized = true;
        const qint64 now = Clock::instance().nowMs();
        _worker.post([this, now] { cleanup(now); });
        return true;
    } catch (...) {
        _degraded = true;
        printHook(QStringLiteral("[FileSink] init failed: ") + currentExceptionText());
        return false;
    }
}

QCoro::Task<> FileSink::init() {
    initNow();
    co_return;
}

void FileSink::cleanup(qint64 nowMs) {
    const QString folder = this->folder();
    if (folder.isEmpty()) return;
    const QDateTime cutoff = QDateTime::fromMSecsSinceEpoch(nowMs - kRetentionDays * kFileSinkDayMs);
    QDir dir(folder);
    if (!dir.exists()) {
        printHook(QStringLiteral("[FileSink] cleanup failed: folder missing: ") + folder);
        return;
    }
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : entries) {
        if (!info.filePath().endsWith(QLatin1String(".log"))) continue;
        if (info.lastModified() < cutoff) QFile::remove(info.filePath());
    }
    _sizedDayFile.clear();
}

void FileSink::enqueue(const LogRecord& record) {
    enqueue(record, Clock::instance().nowMs());
}

void FileSink::enqueue(const LogRecord& record, qint64 now) {
    enqueue(LogRecord(record), now);
}

void FileSink::enqueue(LogRecord&& record, qint64 now) {
    if (!_initialized.load() && !initNow()) return;
    if (_degraded.load()) return;
    bool post = false;
    {
        std::lock_guard lock(_mutex);
        _pending.push_back({std::move(record), now});
        if (!_drainQueued) {
            _drainQueued = true;
            post = true;
        } else if (_pending.size() == kGatherLines) {
            _gathered.notify_one();
        }
    }
    if (post) _worker.post([this] { drain(); });
}

void FileSink::hurry() {
    std::lock_guard lock(_mutex);
    ++_waiters;
    _gathered.notify_one();
}

void FileSink::unhurry() {
    std::lock_guard lock(_mutex);
    --_waiters;
}

QCoro::Task<> FileSink::append(const LogRecord& record) {
    enqueue(record);
    co_await flush();
}

QCoro::Task<> FileSink::flush() {
    hurry();
    try {
        co_await _worker.run({});
    } catch (...) {
        unhurry();
        throw;
    }
    unhurry();
}

void FileSink::waitIdle() {
    hurry();
    _worker.waitIdle();
    unhurry();
}

std::optional<QString> FileSink::currentFile() const {
    std::lock_guard lock(_mutex);
    return _currentFile;
}

QString FileSink::folder() const {
    std::lock_guard lock(_mutex);
    return _folder;
}

void FileSink::drain() {
    std::vector<PendingLine> lines;
    QString folder;
    {
        std::unique_lock lock(_mutex);
        _gathered.wait_for(lock, kGatherTime, [this] { return _waiters > 0 || _pending.size() >= kGatherLines; });
        lines.swap(_pending);
        // The queue gets the room of the last drain's lines back: it is made here, on the worker,
        // rather than grown step by step by the callers.
        _pending.swap(_spare);
        _drainQueued = false;
        folder = _folder;
    }
    if (!folder.isEmpty()) writeLines(folder, lines);
    lines.clear();
    if (lines.capacity() <= kSpareLines) _spare.swap(lines);
}

void FileSink::writeLines(const QString& folder, const std::vector<PendingLine>& lines) {
    // Lines of one day go out as one append: whole lines, in order, one open/write/close.
    // Days change on whole seconds: the name is made again only for a line of another second.
    qint64 namedSecond = std::numeric_limits<qint64>::min();
    QString named;
    auto dayOf = [&](qint64 ms) -> const QString& {
        const qint64 second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        if (second != namedSecond) {
            namedSecond = second;
            named = dayFileName(ms);
        }
        return named;
    };
    size_t i = 0;
    while (i < lines.size()) {
        if (_degraded.load()) {
            // The lines are not written, but the event log may keep their tails for long: they
            // are written out here all the same, which lets go of what they were written from.
            for (; i < lines.size(); ++i)
                if (lines[i].record.tail) lines[i].record.tail->text();
            return;
        }
        const QString name = dayOf(lines[i].nowMs);
        QByteArray bytes;
        int count = 0;
        for (; i < lines.size() && dayOf(lines[i].nowMs) == name; ++i, ++count) {
            bytes += formatLine(lines[i].record).toUtf8();
            bytes += '\n';
        }
        writeGroup(QDir(folder).filePath(name), bytes, count);
    }
}

void FileSink::writeGroup(const QString& path, const QByteArray& bytes, int lines) {
    {
        std::lock_guard lock(_mutex);
        _currentFile = path;
    }
    QString error;
    qint64 daySize = 0;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            error = file.errorString();
        } else {
            if (file.write(bytes) != bytes.size()) error = file.errorString();
            if (!file.flush() && error.isEmpty()) error = file.errorString();
            daySize = file.size();
            file.close();
        }
    }
    if (error.isEmpty()) {
        // The day file's own size comes with the write (other instances append to it too); the
        // folder is listed again only for another day file or when the sum passes the limit.
        if (path != _sizedDayFile || _otherDaysBytes + daySize > kMaxTotalBytes) enforceTotalSize(path);
        _consecutiveFailures = 0;
        return;
    }
    // Every line of the failed append counts, so a burst fails over as fast as single lines.
    for (int n = 0; n < lines; ++n) {
        const int count = ++_consecutiveFailures;
        printHook(QStringLiteral("[FileSink] append failed (%1): %2").arg(count).arg(error));
        if (count >= kFailuresBeforeDegraded) {
            _degraded = true;
            printHook(QStringLiteral("[FileSink] degraded to console-only"));
            return;
        }
    }
}

void FileSink::enforceTotalSize(const QString& todayPath) {
    try {
        const QString folder = QFileInfo(todayPath).absolutePath();
        const QStringList names = listDayFiles(folder);
        QDir dir(folder);
        qint64 total = 0;
        for (const QString& n : names) {
            const QFileInfo info(dir.filePath(n));
            if (info.exists()) total += info.size();
        }
        const qint64 todaySize = QFileInfo(todayPath).size();
        _sizedDayFile = todayPath;
        _otherDaysBytes = total - todaySize;
        if (total <= kMaxTotalBytes) return;
        const QString todayName = QFileInfo(todayPath).fileName();
        for (const QString& n : names) {
            if (total <= kMaxTotalBytes) break;
            if (n == todayName) continue;
            const QFileInfo info(dir.filePath(n));
            if (!info.exists()) continue;
            const qint64 size = info.size();
            if (QFile::remove(info.filePath())) {
                total -= size;
                _otherDaysBytes -= size;
            }
        }
        if (total > kMaxTotalBytes && QFileInfo::exists(todayPath)) {
            QFile today(todayPath);
            if (!today.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                printHook(QStringLiteral("[FileSink] truncate today failed: ") + today.errorString());
            } else {
                today.flush();
                today.close();
            }
        }
    } catch (...) {
        _sizedDayFile.clear();
        printHook(QStringLiteral("[FileSink] enforceTotalSize failed: ") + currentExceptionText());
    }
}

QCoro::Task<QStringList> FileSink::filesInRange(int days) {
    if (!_initialized.load()) initNow();
    const QString folder = this->folder();
    if (folder.isEmpty()) co_return QStringList{};
    // Wait for the lines already queued, so that the list covers them.
    co_await flush();
    try {
        const QDateTime cutoff = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs() - days * kFileSinkDayMs);
        QStringList out;
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& info : entries) {
            if (info.filePath().endsWith(QLatin1String(".log")) && info.lastModified() > cutoff)
                out << info.filePath();
        }
        std::sort(out.begin(), out.end());
        co_return out;
    } catch (...) {
        printHook(QStringLiteral("[FileSink] filesInRange failed: ") + currentExceptionText());
        co_return QStringList{};
    }
}

void FileSink::resetForTests() {
    waitIdle();
    std::lock_guard lock(_mutex);
    _pending.clear();
    _drainQueued = false;
    _folder.clear();
    _currentFile.reset();
    _sizedDayFile.clear();
    _otherDaysBytes = 0;
    _initialized = false;
    _degraded = false;
    _consecutiveFailures = 0;
}

namespace {
QString envValue(const char* primary, const char* fallback, bool* found) {
    if (qEnvironmentVariableIsSet(primary)) {
        *found = true;
        return qEnvironmentVariable(primary);
    }
    if (qEnvironmentVariableIsSet(fallback)) {
        *found = true;
        return qEnvironmentVariable(fallback);
    }
    *found = false;
    return {};
}
}  // namespace

QString startupLogFolder() {
    bool found = false;
    const QString appData = envValue("LOCALAPPDATA", "APPDATA", &found);
    if (!appData.isEmpty()) return QDir(appData).filePath(QStringLiteral("Vontu/logs"));
    const QString home = envValue("HOME", "USERPROFILE", &found);
    if (!home.isEmpty()) return QDir(home).filePath(QStringLiteral(".vontu/logs"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("vontu/logs"));
}

}  // namespace vontu
