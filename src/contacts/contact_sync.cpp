/*
 * Pulls friend changes from the server page by page into the local database, then deletes local
 * friends missing from the server's id list. The timer and start both enter through syncFriends,
 * which lets one run through at a time and leaves the paging to runPages. The database can pass to
 * another user while a run is suspended, so the owner is compared again after the awaits that more
 * work follows. Errors end in a log line and do not reach the caller.
 */
#include "contacts/contact_sync.h"

#include "contacts/friend_api.h"
#include "diagnostics/print_hook.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "store/local_database.h"

#include <QSet>

#include <optional>
#include <stdexcept>

namespace vontu {

namespace {

// The run stops where the store no longer belongs to the user it started for.
struct AccountChanged {};

// Numeric strings and bools do not count as numbers here.
bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: return true;
    default: return false;
    }
}

bool isAbsent(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

// An absent key reads as an empty list, but a value of another type throws, which ends the run in
// runPages' handler.
QVariantList listOf(const QVariantMap& data, const char* key) {
    const QVariant v = data.value(QLatin1String(key));
    if (isAbsent(v)) return {};
    if (v.typeId() != QMetaType::QVariantList) throw std::runtime_error(std::string("\"") + key + "\" is not a list");
    return v.toList();
}

}  // namespace

ContactSync& ContactSync::instance() {
    static ContactSync* sync = new ContactSync;  // lives for the whole process
    return *sync;
}

ContactSync::ContactSync(QObject* parent) : QObject(parent) {}

ContactSync::~ContactSync() = default;

void ContactSync::start() {
    // Deleting the old timer drops its connection too, so repeated starts do not add up to several
    // periodic runs. On the first start the pointer is null and the delete does nothing.
    delete _timer.data();
    _timer = new Timer(this);
    _timer->setInterval(kPeriodMs);
    connect(_timer, &Timer::timeout, this, [this] { fireAndForget(syncFriends(), QStringLiteral("ContactSync.syncFriends")); });
    _timer->start();
    fireAndForget(syncFriends(), QStringLiteral("ContactSync.syncFriends"));
}

QCoro::Task<> ContactSync::syncFriends() {
    if (_isSyncing) co_return;
    QPointer<ContactSync> self(this);
    // Set before the first suspension, so a second call on the same thread finds it and returns.
    // It can be cleared plainly after the await because runPages handles its own exceptions; self
    // guards against the object being destroyed meanwhile.
    _isSyncing = true;
    co_await runPages();
    if (self) _isSyncing = false;
}

QCoro::Task<> ContactSync::runPages() {
    QPointer<ContactSync> self(this);
    LocalDatabase& db = LocalDatabase::instance();
    const std::optional<QString> owner = db.currentUserId();
    // Called after an await, before its result is used or more is written. It throws rather than
    // returns so that one call leaves the loop and the function; the handler for it is silent. Two
    // absent user ids compare equal.
    auto checkOwner = [&] {
        if (!self || db.currentUserId() != owner) throw AccountChanged{};
    };
    try {
        const qint64 startVersion = co_await db.getFriendSyncVersion();
        checkOwner();
        qint64 version = startVersion;
        qint64 written = 0;
        QStringList allIds;
        FriendApi api;
        while (true) {
            const QVariantMap result = co_await api.syncFriends(version);
            checkOwner();
            if (!FriendApi::succeeded(result)) {
                printHook(QStringLiteral("[ContactSync] sync failed: ") + stringOrEmpty(result.value(QStringLiteral("message"))));
                break;
            }
            const QVariant dataValue = result.value(QStringLiteral("data"));
            if (isAbsent(dataValue)) break;
            if (dataValue.typeId() != QMetaType::QVariantMap) throw std::runtime_error("\"data\" is not a map");
            const QVariantMap data = dataValue.toMap();
            const QVariantList friends = listOf(data, "friends");
            // Cleared for each page, so the ids used after the loop are those of the last page
            // read, not a sum over pages.
            allIds.clear();
            for (const QVariant& id : listOf(data, "allFriendIds")) allIds.append(stringOrEmpty(id));
            const QVariant latestValue = data.value(QStringLiteral("latestVersion"));
            if (!isAbsent(latestValue) && !isNumber(latestValue)) throw std::runtime_error("\"latestVersion\" is not a number");
            const qint64 latest = isAbsent(latestValue) ? 0 : asInt(latestValue);
            const QVariant more = data.value(QStringLiteral("hasMore"));
            // Only a real bool true asks for another page; a missing value, a number or a string
            // ends the loop.
            const bool hasMore = more.typeId() == QMetaType::Bool && more.toBool();

            if (!friends.isEmpty()) {
                co_await db.localTablesDao().upsertFriends(friends);
                checkOwner();
                written += friends.size();
            }
            // The version is saved after the page's friends: saved first, a failed write would
            // leave those friends skipped by the next run. From version 10, a page with latest 60
            // makes the next request start at 60; if that one also says 60 with more to come, the
            // loop stops.
            if (latest > version) {
                co_await db.localTablesDao().setFriendSyncVersion(latest);
                checkOwner();
                version = latest;
            } else if (hasMore) {
                printHook(QStringLiteral("[ContactSync] no progress at version ") + QString::number(version));
                break;
            }
            if (!hasMore) break;
        }
        // An empty or missing id list must not reach the removal, where it would count all stored
        // friends as deleted.
        if (!allIds.isEmpty()) {
            co_await removeDeletedFriends(allIds);
            checkOwner();
        }
        if (written < 1) {
            printHook(QStringLiteral("[ContactSync] no changes since version ") + QString::number(startVersion));
        } else {
            printHook(QStringLiteral("[ContactSync] incremental synced ") + QString::number(written) + QStringLiteral(" friends"));
        }
    } catch (const AccountChanged&) {
    } catch (...) {
        printHook(QStringLiteral("[ContactSync] sync error: ") + currentExceptionText());
    }
}

// The list is taken by value because the coroutine suspends, and a reference could outlive the
// caller's list. With a, b and c stored and a and c listed, b is deleted.
QCoro::Task<> ContactSync::removeDeletedFriends(QStringList allFriendIds) {
    LocalDatabase& db = LocalDatabase::instance();
    const std::optional<QString> owner = db.currentUserId();
    try {
        const QStringList stored = co_await db.getFriendIds();
        // The ids were read from the first user's table, so they must not be used for deletions
        // once another user owns the store.
        if (db.currentUserId() != owner) co_return;
        const QStringList gone = friendIdsMissingFrom(stored, QSet<QString>(allFriendIds.cbegin(), allFriendIds.cend()));
        if (gone.isEmpty()) co_return;
        co_await db.deleteFriends(gone);
        printHook(QStringLiteral("[ContactSync] removed ") + QString::number(gone.size()) + QStringLiteral(" deleted friends"));
    } catch (...) {
        printHook(QStringLiteral("[ContactSync] remove deleted friends error: ") + currentExceptionText());
    }
}

}  // namespace vontu
