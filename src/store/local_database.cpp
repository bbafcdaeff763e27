/*
 * Owns the one open handle to the current user's SQLite file and decides when it is opened,
 * switched and closed. Everything that replaces the handle takes a first-come, first-served lock,
 * while a caller that finds an open handle gets it without waiting. The data-access objects hold a
 * callback into database() instead of a handle, so their first operation opens the file and later
 * ones follow a switch of user. Signals about a write go out after that write has finished, and
 * only if the facade still exists.
 */
#include "store/local_database.h"

#include "store/database.h"
#include "store/store_error.h"

#include "diagnostics/print_hook.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>

namespace vontu {

namespace {

const QString kSharedFileName = QStringLiteral("vontu_v2.db");

}  // namespace

LocalDatabase& LocalDatabase::instance() {
    static LocalDatabase db;
    return db;
}

LocalDatabase::LocalDatabase(Options options, QObject* parent) : QObject(parent), _options(std::move(options)) {}

LocalDatabase::~LocalDatabase() = default;

// Compares UTF-16 units with ASCII ranges, so "é", "." and "/" are all refused. An empty id passes
// the loop, and filePathFor() maps it to the shared file.
bool LocalDatabase::isValidUserId(const QString& userId) {
    for (const QChar c : userId) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok) return false;
    }
    return true;
}

QString LocalDatabase::folder() const {
    if (!_options.folder.isEmpty()) return _options.folder;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// The id "a1" gives "vontu_a1_v2.db"; no id and an empty id both give the shared name.
QString LocalDatabase::filePathFor(const std::optional<QString>& userId) const {
    const QString name = (userId && !userId->isEmpty()) ? QStringLiteral("vontu_%1_v2.db").arg(*userId) : kSharedFileName;
    return QDir(folder()).filePath(name);
}

// ---- One open, switch or close at a time ------------------------------------------------------

class LocalDatabase::Guard {
public:
    // Does not take the lock itself: construct it only after co_await lock() has returned. The
    // destructor then releases the lock on every way out, exceptions included.
    explicit Guard(LocalDatabase* owner) : _owner(owner) {}
    ~Guard() { _owner->unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    LocalDatabase* _owner;
};

QCoro::Task<> LocalDatabase::lock() {
    if (!_locked) {
        _locked = true;
        co_return;
    }
    // The queued copy and the one awaited below must share their state, because unlock() completes
    // the queued one.
    Completion<> turn;
    _lockWaiters.push_back(turn);
    // The lock is handed over by unlock(); _locked stays true.
    co_await turn;
}

void LocalDatabase::unlock() {
    if (_lockWaiters.empty()) {
        _locked = false;
        return;
    }
    Completion<> next = _lockWaiters.front();
    // Removed before complete(), so that a waiter resumed from inside that call no longer finds
    // its own entry at the front.
    _lockWaiters.pop_front();
    next.complete();
}

// ---- Opening and switching ------------------------------------------------------------------

QCoro::Task<> LocalDatabase::openCurrent() {
    const QString dir = folder();
    // mkpath() also succeeds when the folder exists already.
    if (!QDir().mkpath(dir)) throw StoreError(QStringLiteral("cannot create the folder of the local store: %1").arg(dir));
    const QString path = filePathFor(_currentUserId);
    // Filled by the callback on the store's worker and read here only after the open has been
    // awaited; shared ownership keeps it alive for both sides.
    auto report = std::make_shared<SchemaReport>();
    DatabaseOptions options;
    options.ownerUserId = _currentUserId.value_or(QString());
    options.checkpointFrames = _options.checkpointFrames;
    options.onOpen = [report, busyTimeoutMs = _options.busyTimeoutMs](SqlConnection& c) {
        // The busy timeout has to be set before prepareSchema() asks for its exclusive
        // transaction, which may have to wait for another connection.
        DatabaseHelper::configure(c, busyTimeoutMs);
        *report = DatabaseHelper::prepareSchema(c);
    };
    // A failed open throws here, before _db and _lastReport are assigned.
    _db = co_await Database::open(path, std::move(options));
    _lastReport = *report;
    const QString line = DatabaseHelper::describe(*report, QFileInfo(path).fileName());
    if (!line.isEmpty()) printHook(line);
}

QCoro::Task<std::shared_ptr<Database>> LocalDatabase::database() {
    // A handle closed behind the facade's back (a second facade on the same file) is forgotten.
    if (_db && !_db->isOpen()) _db.reset();
    // co_return hands over a copy: QCoro moves from any non-const lvalue it is given, which
    // would empty the member.
    if (_db) co_return std::shared_ptr<Database>(_db);
    // During a switch or logout _db is already empty, so callers arriving then queue here instead
    // of getting the handle that is being closed.
    co_await lock();
    Guard guard(this);
    // Another caller may have opened it while this one waited.
    if (!_db) co_await openCurrent();
    co_return std::shared_ptr<Database>(_db);
}

QCoro::Task<> LocalDatabase::openForUser(QString userId) {
    // The id names the file: refuse anything that could leave the folder or mean another file.
    if (!isValidUserId(userId)) {
        printHook(QStringLiteral("[DB] openForUser refused: the user id may hold only letters, digits, \"_\" and \"-\""));
        throw StoreError(QStringLiteral("invalid user id for the local store: only letters, digits, \"_\" and \"-\" are allowed"));
    }
    co_await lock();
    Guard guard(this);
    if (_db && _currentUserId == userId) co_return;
    if (_db) {
        auto previous = std::move(_db);
        // The member is emptied before the close is awaited; other main-thread calls can run
        // during that wait and must not pick up the old handle.
        _db.reset();
        co_await previous->close();
    }
    // Set only after the old file has closed. If the open below fails, the new user stays current
    // and the next database() call tries that user's file again.
    _currentUserId = userId;
    co_await openCurrent();
}

QCoro::Task<> LocalDatabase::closeForLogout() {
    co_await lock();
    Guard guard(this);
    if (_db) {
        auto previous = std::move(_db);
        _db.reset();
        // co_await is not allowed inside a catch handler, so the error is kept, the file is closed
        // and the user forgotten, and only then is it thrown on.
        std::exception_ptr failure;
        try {
            co_await previous->execute("DELETE FROM friends");
        } catch (...) {
            failure = std::current_exception();
        }
        co_await previous->close();
        _currentUserId.reset();
        if (failure) std::rethrow_exception(failure);
    }
    _currentUserId.reset();
}

QCoro::Task<> LocalDatabase::clearMentions(QString conversationId) {
    if (conversationId.isEmpty()) co_return;
    // The facade may be destroyed while the write is awaited; the QPointer then turns null and no
    // signal is sent.
    QPointer<LocalDatabase> self(this);
    const QVariantMap values{{QStringLiteral("mentioned_seq_ids"), QStringLiteral("[]")}};
    co_await conversationDao().updateConversation(conversationId, values);
    if (self) emit self->mentionsClearedStream(conversationId);
}

QCoro::Task<> LocalDatabase::updateConversation(QString id, QVariantMap values) {
    QPointer<LocalDatabase> self(this);
    co_await conversationDao().updateConversation(id, values);
    if (self) emit self->conversationColumnsStoredStream(id, values);
}

QCoro::Task<> LocalDatabase::saveDraft(QString id, std::optional<QString> text) {
    QPointer<LocalDatabase> self(this);
    // Worked out before text is moved away below. "  " is announced as a null value, while " hi "
    // keeps its spaces.
    const QVariant stored = text && !text->trimmed().isEmpty() ? QVariant(*text) : QVariant();
    co_await conversationDao().saveDraft(id, std::move(text));
    if (self) emit self->draftSavedStream(id, stored);
}

// ---- Data-access objects --------------------------------------------------------------------

ConversationDao& LocalDatabase::conversationDao() {
    // The callbacks capture this, which holds because the object is owned by the facade. It is not
    // replaced once created, so the returned reference stays usable for the facade's lifetime.
    if (!_conversationDao) {
        _conversationDao = std::make_unique<ConversationDao>([this] { return database(); },
                                                             [this] { emit unreadChangedStream(); });
    }
    return *_conversationDao;
}

MessageDao& LocalDatabase::messageDao() {
    if (!_messageDao) _messageDao = std::make_unique<MessageDao>([this] { return database(); });
    return *_messageDao;
}

LocalTablesDao& LocalDatabase::localTablesDao() {
    if (!_localTablesDao) _localTablesDao = std::make_unique<LocalTablesDao>([this] { return database(); });
    return *_localTablesDao;
}

MomentsCacheDao& LocalDatabase::momentsCache() {
    if (!_momentsCacheDao) _momentsCacheDao = std::make_unique<MomentsCacheDao>([this] { return database(); });
    return *_momentsCacheDao;
}

}  // namespace vontu
