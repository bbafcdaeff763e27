/*
 * Remembers handled request ids with their times in a hash and mirrors that hash to one preference
 * as a JSON object. Both public operations first await load, which reads the preference once and
 * drops old entries; markProcessed then writes the whole hash back through persist. Storage errors
 * are printed and not passed on, so callers go on with what is in memory.
 */
#include "diagnostics/processed_request_store.h"

#include "diagnostics/ordered_json.h"
#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"

#include <stdexcept>

namespace vontu {

namespace {
const QString kKey = QStringLiteral("debug_log_processed_ids");
}  // namespace

ProcessedRequestStore& ProcessedRequestStore::instance() {
    static ProcessedRequestStore store;
    return store;
}

QCoro::Task<> ProcessedRequestStore::load() {
    if (_loaded) co_return;
    // Set before the first suspension; the hash is also filled by then, so a second caller
    // arriving during the write below sees complete data.
    _loaded = true;
    _processed.clear();
    bool write = false;
    try {
        const auto text = Preferences::instance().getString(kKey);
        if (text && !text->isEmpty()) {
            const OrderedJson decoded = OrderedJson::parse(text->toStdString());
            const qint64 cutoff = Clock::instance().nowMs() - kKeepMs;
            if (decoded.is_object()) {
                for (auto it = decoded.begin(); it != decoded.end(); ++it) {
                    if (!it.value().is_number_integer()) continue;
                    const qint64 at = it.value().get<qint64>();
                    // An entry exactly seven days old is kept; one a millisecond older is dropped.
                    if (at < cutoff) continue;
                    _processed.insert(QString::fromStdString(it.key()), at);
                }
            }
            write = true;
        }
    } catch (...) {
        printHook(QStringLiteral("[ProcessedRequestStore] load failed: ") + currentExceptionText());
        _processed.clear();
        write = false;
    }
    if (write) co_await persist();
}

QCoro::Task<> ProcessedRequestStore::persist() {
    try {
        OrderedJson map = OrderedJson::object();
        for (auto it = _processed.cbegin(); it != _processed.cend(); ++it) map[it.key().toStdString()] = it.value();
        const bool ok = co_await Preferences::instance().setString(kKey, jsonText(map));
        if (!ok) throw std::runtime_error("preference write failed");
    } catch (...) {
        printHook(QStringLiteral("[ProcessedRequestStore] persist failed: ") + currentExceptionText());
    }
}

QCoro::Task<bool> ProcessedRequestStore::contains(QString requestId) {
    co_await load();
    co_return _processed.contains(requestId);
}

QCoro::Task<> ProcessedRequestStore::markProcessed(QString requestId) {
    co_await load();
    // A repeated id gets a new time, which restarts its seven days.
    _processed.insert(requestId, Clock::instance().nowMs());
    co_await persist();
}

void ProcessedRequestStore::resetForTests() {
    _processed.clear();
    _loaded = false;
}

}  // namespace vontu
