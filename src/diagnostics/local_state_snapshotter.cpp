/*
 * Gathers one JSON picture of the local state from six providers, the conversation ids of the
 * resync marker store and the logger's own state. snapshot() starts the providers together,
 * collects their results in a fixed order and then adds the other two parts. A part that is not
 * provided or fails becomes an empty value, so the set of top-level keys stays the same.
 * summarizeConversation() stands apart and cuts a conversation row down to a few fields.
 */
#include "diagnostics/local_state_snapshotter.h"

#include "diagnostics/app_log.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/log_time.h"
#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"

#include <vector>

namespace vontu {

namespace {

const QString kResyncKey = QStringLiteral("im_resync_dirty_convs_v1");

// Empty until install() fills it, so current() returns null before that and callers have to check.
std::unique_ptr<LocalStateSnapshotter>& snapshotterSlot() {
    static std::unique_ptr<LocalStateSnapshotter> snapshotter;
    return snapshotter;
}

// An absent column becomes JSON null, so the key still appears in the output.
OrderedJson column(const QVariantMap& row, const char* name) {
    const QString key = QString::fromLatin1(name);
    if (!row.contains(key)) return nullptr;
    return toOrderedJson(row.value(key));
}

// The provider is held by reference across the co_await. That works because snapshot() keeps the
// shared providers in its own frame until its tasks are done.
QCoro::Task<OrderedJson> orEmpty(const SnapshotProvider& provider, OrderedJson fallback) {
    if (!provider) co_return fallback;
    co_return co_await LocalStateSnapshotter::runProvider(provider, std::move(fallback));
}

}  // namespace

LocalStateSnapshotter::LocalStateSnapshotter(LocalStateProviders providers)
    : _providers(std::make_shared<const LocalStateProviders>(std::move(providers))) {}

const LocalStateSnapshotter* LocalStateSnapshotter::current() {
    return snapshotterSlot().get();
}

void LocalStateSnapshotter::install(std::unique_ptr<LocalStateSnapshotter> snapshotter) {
    // Destroys the previous snapshotter. A snapshot already running goes on, because it uses no
    // member after copying _providers; keep it that way when changing snapshot().
    snapshotterSlot() = std::move(snapshotter);
}

// Both arguments are taken by value and so live in the coroutine's frame. The try block covers a
// throw from the call itself as well as one from the awaited task.
QCoro::Task<OrderedJson> LocalStateSnapshotter::runProvider(SnapshotProvider provider, OrderedJson fallback) {
    try {
        co_return co_await provider();
    } catch (...) {
        printHook(QStringLiteral("[LocalStateSnapshotter] provider failed: ") + currentExceptionText());
    }
    co_return fallback;
}

QCoro::Task<OrderedJson> LocalStateSnapshotter::snapshot() const {
    // The providers outlive this object for as long as the snapshot runs.
    const std::shared_ptr<const LocalStateProviders> p = _providers;
    // Read before the providers start, so it marks the beginning of the snapshot and not its end.
    const QString snapshotAt = isoUtcTime(Clock::instance().nowUs());

    // All six start at once; each waits on its own query.
    std::vector<QCoro::Task<OrderedJson>> running;
    // The order of these six calls fixes the indexes of parts below: a provider added or moved
    // here must be moved there too. The fallback gives the empty shape, an array for conversations
    // and an object for the others.
    running.push_back(orEmpty(p->db, OrderedJson::object()));
    running.push_back(orEmpty(p->conversations, OrderedJson::array()));
    running.push_back(orEmpty(p->syncCursors, OrderedJson::object()));
    running.push_back(orEmpty(p->webSocket, OrderedJson::object()));
    running.push_back(orEmpty(p->chatList, OrderedJson::object()));
    running.push_back(orEmpty(p->auth, OrderedJson::object()));
    std::vector<OrderedJson> parts;
    // Awaited in start order, whichever query ends first, so parts[i] belongs to the i-th call
    // above.
    for (auto& task : running) parts.push_back(co_await std::move(task));

    QStringList dirty;
    try {
        dirty = co_await ResyncMarkerStore::instance().dirtyConversationIds();
    } catch (...) {
        printHook(QStringLiteral("[LocalStateSnapshotter] resyncMarker failed: ") + currentExceptionText());
        dirty.clear();
    }
    OrderedJson health = OrderedJson::object();
    try {
        // QVariantMap sorts its keys, so the wanted order is passed along. The names repeat those
        // in ImLogger::dumpState() and have to change with them.
        health = toOrderedJson(ImLogger::instance().dumpState(), {"level", "sinks", "ringBuffer", "fileSink", "clockSync"});
    } catch (...) {
        printHook(QStringLiteral("[LocalStateSnapshotter] selfHealth failed: ") + currentExceptionText());
        health = OrderedJson::object();
    }

    OrderedJson out = OrderedJson::object();
    out["snapshotAt"] = snapshotAt.toStdString();
    out["db"] = std::move(parts[0]);
    out["conversations"] = std::move(parts[1]);
    out["syncCursors"] = std::move(parts[2]);
    out["webSocket"] = std::move(parts[3]);
    out["chatList"] = std::move(parts[4]);
    out["auth"] = std::move(parts[5]);
    OrderedJson ids = OrderedJson::array();
    for (const QString& id : dirty) ids.push_back(id.toStdString());
    // Two ids "a" and "b" give dirtyConvIds ["a","b"] and count 2. Unlike in
    // summarizeConversation(), the ids are not shortened.
    out["resyncMarker"] = OrderedJson{{"dirtyConvIds", ids}, {"count", dirty.size()}};
    out["loggerSelfHealth"] = std::move(health);
    co_return out;
}

// The two ids go through looseText() and shortenId() and always come out as strings; the other
// fields keep their converted value or null.
OrderedJson summarizeConversation(const QVariantMap& row) {
    OrderedJson out = OrderedJson::object();
    out["id"] = shortenId(looseText(row.value(QStringLiteral("id")))).toStdString();
    out["type"] = column(row, "type");
    out["unread"] = column(row, "unread_count");
    out["lastMessageTime"] = column(row, "last_message_time");
    out["readSeqId"] = column(row, "read_seq_id");
    out["maxSeqId"] = column(row, "max_seq_id");
    out["peerUserId"] = shortenId(looseText(row.value(QStringLiteral("peer_user_id")))).toStdString();
    return out;
}

ResyncMarkerStore& ResyncMarkerStore::instance() {
    static ResyncMarkerStore store;
    return store;
}

// Keeps the first of equal ids and drops empty ones, in stored order: ["a","","b","a"] gives
// ["a","b"].
void ResyncMarkerStore::load() {
    try {
        const auto list = Preferences::instance().getStringList(kResyncKey);
        _ids.clear();
        if (list) {
            for (const QString& id : *list)
                if (!id.isEmpty() && !_ids.contains(id)) _ids.append(id);
        }
    } catch (...) {
        // The set stays as far as the load got.
    }
    // Set after a failed read too, so the preferences are not read again on every call.
    _loaded = true;
}

QCoro::Task<QStringList> ResyncMarkerStore::dirtyConversationIds() {
    if (!_loaded) load();
    // A copy: QCoro moves from whatever co_return names, members too.
    co_return QStringList(_ids);
}

// With _loaded false, the next dirtyConversationIds() reads the preferences again.
void ResyncMarkerStore::resetForTests() {
    _ids.clear();
    _loaded = false;
}

}  // namespace vontu
