/*
 * Holds the state behind the contacts tab: the grouped friends, the pending-request count, the
 * search, the current letter and the selected contact. start() loads friends and count once, and
 * events from the websocket service load them again. Friend records from the local store and from
 * the server both pass through group(), which swaps in the new groups, filters again and then
 * signals. The loads are coroutines that check a QPointer to the controller after a wait before
 * they touch a member. Setters and loads skip the signal when a letter, count or selection stays
 * the same.
 */
#include "contacts/contacts_page_controller.h"

#include "contacts/contact_records.h"
#include "contacts/friend_api.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"

namespace vontu {

ContactsPageController::ContactsPageController(WsService& ws, QObject* parent)
    : QObject(parent), _ws(ws), _searchDebounce(std::make_unique<Timer>()), _letterClear(std::make_unique<Timer>()) {
    _searchDebounce->setSingleShot(true);
    _searchDebounce->setInterval(kSearchDelayMs);
    connect(_searchDebounce.get(), &Timer::timeout, this, [this] {
        // The query takes the text as it stands when the timer fires, so _searchQuery can lag
        // behind _searchText while the user types.
        _searchQuery = _searchText;
        refilter();
        emit searchChanged();
    });
    _letterClear->setSingleShot(true);
    _letterClear->setInterval(kLetterClearMs);
    connect(_letterClear.get(), &Timer::timeout, this, [this] {
        if (!_currentLetter) return;
        _currentLetter.reset();
        emit letterChanged();
    });
}

ContactsPageController::~ContactsPageController() = default;

void ContactsPageController::start() {
    // A second call would register the listeners twice and double each reload.
    if (_started) return;
    _started = true;
    fireAndForget(loadFriends(), QStringLiteral("ContactsPage.loadFriends"));
    fireAndForget(loadPendingCount(), QStringLiteral("ContactsPage.loadPendingCount"));
    _ws.listen(&WsService::friendEventStream, this, [this](const QVariantMap&) {
        fireAndForget(loadPendingCount(), QStringLiteral("ContactsPage.loadPendingCount"));
    });
    _ws.listen(&WsService::friendListChangedStream, this, [this] {
        fireAndForget(loadFriends(), QStringLiteral("ContactsPage.loadFriends"));
        fireAndForget(loadPendingCount(), QStringLiteral("ContactsPage.loadPendingCount"));
    });
    _ws.listen(&WsService::authSuccessStream, this, [this] {
        fireAndForget(loadPendingCount(), QStringLiteral("ContactsPage.loadPendingCount"));
        fireAndForget(loadFriends(), QStringLiteral("ContactsPage.loadFriends"));
    });
}

// Returns false, with the old groups and loading flag untouched, when the controller is gone or no
// groups were built. The results are filtered before the signal so that listeners see them
// matching the new list.
QCoro::Task<bool> ContactsPageController::group(QList<QVariantMap> records) {
    QPointer<ContactsPageController> self(this);
    std::optional<ContactGroups> built = co_await _index.build(std::move(records));
    if (!self || !built) co_return false;
    _groups = std::move(*built);
    _isLoading = false;
    refilter();
    emit contactsChanged();
    co_return true;
}

QCoro::Task<> ContactsPageController::loadFriends() {
    QPointer<ContactsPageController> self(this);
    FriendApi api;
    const QList<QVariantMap> local = co_await api.getLocalFriends();
    if (!self) co_return;
    // The store's rows show at once; the server's list replaces them when it comes.
    if (!local.isEmpty()) {
        co_await group(local);
        if (!self) co_return;
    }
    const QVariantMap reply = co_await api.getFriendList();
    if (!self) co_return;
    if (FriendApi::succeeded(reply)) {
        QList<QVariantMap> records = mapsOf(reply.value(QStringLiteral("data")));
        co_await group(std::move(records));
    } else if (local.isEmpty()) {
        // Neither source gave anything: the empty list is published to end the loading state. If
        // the store had rows, a failed reply leaves them on show.
        _groups = ContactGroups();
        _isLoading = false;
        refilter();
        emit contactsChanged();
    }
}

QCoro::Task<> ContactsPageController::loadPendingCount() {
    QPointer<ContactsPageController> self(this);
    FriendApi api;
    const QVariantMap reply = co_await api.getPendingFriendRequests();
    // A failed reply keeps the last known count instead of dropping the badge to zero.
    if (!self || !FriendApi::succeeded(reply)) co_return;
    const int count = static_cast<int>(reply.value(QStringLiteral("data")).toList().size());
    if (count == _pendingRequestCount) co_return;
    _pendingRequestCount = count;
    emit badgeChanged();
}

// Switching between empty and non-empty text is signalled at once, the filtering only after the
// delay. Typing "a" and quickly "ab" into an empty box signals at "a", and again when the timer
// fires.
void ContactsPageController::onSearchChanged(const QString& text) {
    _searchText = text;
    const bool searching = !text.isEmpty();
    if (searching != _isSearching) {
        _isSearching = searching;
        emit searchChanged();
    }
    _searchDebounce->start();
}

// Must run whenever the query or the groups change, as the results refer to _groups.allContacts.
void ContactsPageController::refilter() {
    _results = _searchQuery.isEmpty() ? QList<int>() : ContactSearchResults::filter(_groups.allContacts, _searchQuery);
}

// Tells whether the letter changed: A, A, B in one drag gives true, false, true.
bool ContactsPageController::chooseLetter(const QString& key) {
    if (_currentLetter == key) return false;
    // A drag that starts again before the last one's letter was cleared keeps its letters.
    _letterClear->stop();
    _currentLetter = key;
    emit letterChanged();
    return true;
}

// The letter stays current until the timer fires, so the bubble does not vanish at the moment of
// release.
void ContactsPageController::endLetterDrag() {
    _letterClear->start();
}

// No value means that no contact is selected.
void ContactsPageController::setSelectedContactId(std::optional<QString> id) {
    if (id == _selectedContactId) return;
    _selectedContactId = std::move(id);
    emit selectionChanged();
}

}  // namespace vontu
