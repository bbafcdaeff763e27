#pragma once

#include "contacts/contacts_page_controller.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class QLineEdit;
class QStackedWidget;

namespace vontu {

class ContactListModel;
class ContactListView;
class ContactSearchView;
class ContactsHeader;
class LetterBubble;
class LetterIndexBar;

// The 通讯录 tab: the title with the add-friend button, the search box, and below them either
// the search results or the list (新的朋友, 群聊, 频道 and the friends under sticky letter
// headers) with the letter bar. On wide layouts what it opens goes to the detail pane and the
// contact shown there stays highlighted.
class ContactsPage final : public QWidget {
    Q_OBJECT
public:
    explicit ContactsPage(QWidget* parent = nullptr);
    ~ContactsPage() override;

    // The pages of the friend requests that the tab opens: the add-friend page, and the new
    // friends page (desktop: shown in the detail pane).
    struct FriendPages {
        std::function<QWidget*()> addFriend;
        std::function<QWidget*(bool desktop)> newFriends;
    };
    static void setFriendPages(FriendPages pages);

    ContactsPageController* controller() const { return _controller; }
    ContactListView* list() const { return _list; }
    ContactListModel* model() const { return _model; }
    ContactsHeader* header() const { return _header; }
    QLineEdit* searchField() const { return _search; }
    ContactSearchView* results() const { return _results; }
    LetterIndexBar* letterBar() const { return _letters; }
    LetterBubble* bubble() const { return _bubble; }
    bool showsResults() const;

    void openContact(const QVariantMap& contact);
    QCoro::Task<> showContactSheet(QVariantMap contact);
    void scrollToLetter(const QString& key);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> openAddFriend();
    QCoro::Task<> openNewFriends();
    void openEntry(QWidget* page);
    bool opensInPane() const;
    QCoro::Task<> pushThenReloadBadge(QWidget* page);
    void showContacts();
    void showSearch();
    void placeOverlays();

    ContactsPageController* _controller;
    ContactListModel* _model;
    ContactsHeader* _header;
    ContactListView* _list;
    QWidget* _listArea;
    LetterIndexBar* _letters;
    LetterBubble* _bubble;
    QLineEdit* _search;
    QStackedWidget* _body;
    ContactSearchView* _results;
};

}  // namespace vontu
