#pragma once

#include "contacts/contact_index.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace vontu {

class Timer;
class WsService;

// The state of the contacts tab: the friends grouped by initial (from the store at once, then
// from the server), the pending-request count of 新的朋友, the search with its 300 ms wait, the
// letter chosen on the letter bar and the contact shown in the detail pane. No widgets; the page
// shows it and navigates. Every step that waits checks that the controller is still alive.
class ContactsPageController final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSearchDelayMs = 300;
    static constexpr int kLetterClearMs = 500;

    explicit ContactsPageController(WsService& ws, QObject* parent = nullptr);
    ~ContactsPageController() override;

    // Opening the page: loads list and badge and follows the friend events, the friend-list
    // changes and each authentication.
    void start();

    // Local rows first (shown without waiting for the network), then the server's list, which
    // replaces them, also when it is empty.
    QCoro::Task<> loadFriends();
    QCoro::Task<> loadPendingCount();

    // The search box changed: searching starts (or stops) at once; the query follows 300 ms after
    // the last change.
    void onSearchChanged(const QString& text);
    bool isSearching() const { return _isSearching; }
    QString searchQuery() const { return _searchQuery; }
    // The results are shown instead of the list.
    bool showsResults() const { return _isSearching && !_searchQuery.isEmpty(); }
    // Positions in groups().allContacts of the contacts that match the query.
    const QList<int>& results() const { return _results; }

    // A letter chosen on the letter bar: false (nothing to do) when it is the letter already
    // chosen, else it becomes the chosen letter and the page scrolls to it.
    bool chooseLetter(const QString& key);
    // The drag on the letter bar ended: the letter is cleared 500 ms later.
    void endLetterDrag();
    std::optional<QString> currentLetter() const { return _currentLetter; }

    // The contact shown in the detail pane (wide layouts); none clears the highlight.
    void setSelectedContactId(std::optional<QString> id);
    std::optional<QString> selectedContactId() const { return _selectedContactId; }

    const ContactGroups& groups() const { return _groups; }
    bool isLoading() const { return _isLoading; }
    int pendingRequestCount() const { return _pendingRequestCount; }

signals:
    // The list (and with it the results) changed.
    void contactsChanged();
    void badgeChanged();
    void searchChanged();
    void letterChanged();
    void selectionChanged();

private:
    QCoro::Task<bool> group(QList<QVariantMap> records);
    void refilter();

    WsService& _ws;
    ContactIndex _index;
    ContactGroups _groups;
    bool _isLoading = true;
    int _pendingRequestCount = 0;
    bool _isSearching = false;
    QString _searchText;
    QString _searchQuery;
    QList<int> _results;
    std::optional<QString> _currentLetter;
    std::optional<QString> _selectedContactId;
    std::unique_ptr<Timer> _searchDebounce;
    std::unique_ptr<Timer> _letterClear;
    bool _started = false;
};

}  // namespace vontu
