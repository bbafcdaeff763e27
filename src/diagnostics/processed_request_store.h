#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

namespace vontu {

// The log-pull requests this installation has handled in the last 7 days (request id ->
// processed-at, Unix ms), in the preference "debug_log_processed_ids". It is what keeps a
// repeated command from packing and uploading again. Loaded once per process, pruned then.
class ProcessedRequestStore final {
public:
    static constexpr qint64 kKeepMs = 7LL * 24 * 60 * 60 * 1000;

    static ProcessedRequestStore& instance();

    QCoro::Task<bool> contains(QString requestId);
    // Records the id at the local clock and writes the whole map back.
    QCoro::Task<> markProcessed(QString requestId);

    bool loaded() const { return _loaded; }
    void resetForTests();

private:
    ProcessedRequestStore() = default;
    QCoro::Task<> load();
    QCoro::Task<> persist();

    QHash<QString, qint64> _processed;
    bool _loaded = false;
};

}  // namespace vontu
