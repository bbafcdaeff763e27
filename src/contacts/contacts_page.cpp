/*
 * Builds the contacts tab and keeps its widgets in step with the controller. Search text and
 * letter choices go to the controller, whose signals lead back to showContacts, showSearch and the
 * overlay code, which read the controller's state afresh. Contacts and header entries open in the
 * detail pane when opensInPane() holds and are otherwise pushed on the navigator. The
 * friend-request pages come from factories that must be registered with setFriendPages before they
 * can open. Coroutines that use the page after a wait hold a QPointer to it, since it can be
 * destroyed meanwhile.
 */
#include "contacts/contacts_page.h"

#include "contacts/channels_page.h"
#include "contacts/contact_action_sheet.h"
#include "contacts/contact_list_view.h"
#include "contacts/contact_navigation.h"
#include "contacts/contact_search_view.h"
#include "contacts/contact_style.h"
#include "contacts/contacts_header.h"
#include "contacts/letter_index_bar.h"
#include "contacts/profile_page_parts.h"
#include "contacts/user_detail_page.h"
#include "diagnostics/app_log.h"
#include "groups/group_pages.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/desktop_panel_controller.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vontu {

namespace {

// Design units.
constexpr double kLetterBarRoom = 56;
constexpr double kLetterBarInset = 4;
constexpr double kLetterBarTop = 16;

// One set of factories for the whole process, built on first use, so it can be filled before a
// ContactsPage exists.
ContactsPage::FriendPages& friendPages() {
    static ContactsPage::FriendPages pages;
    return pages;
}

}  // namespace

// Replaces both factories together. They are looked up when a button is clicked, so pages that
// already exist use the new ones too.
void ContactsPage::setFriendPages(FriendPages pages) {
    friendPages() = std::move(pages);
}

ContactsPage::ContactsPage(QWidget* parent)
    : QWidget(parent), _controller(new ContactsPageController(WsService::instance(), this)), _model(new ContactListModel(this)) {
    setAccessibleName(QStringLiteral("通讯录"));
    fillBackground(this, Qt::white);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* titleBar = new QWidget(this);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(static_cast<int>(AppSpacing::lg()), static_cast<int>(AppSpacing::md()),
                                 static_cast<int>(AppSpacing::lg()), static_cast<int>(AppSpacing::sm()));
    titleRow->addWidget(plainLabel(QStringLiteral("通讯录"), ContactText::sized(40, 600), AppColors::textPrimary(), titleBar), 1);
    auto* add = new GlyphButton(contactIcon(ContactIcon::personAdd, dw(44), AppColors::textPrimary(), devicePixelRatioF()), dw(72),
                                GlyphButton::Shape::roundedSquare, Qt::transparent, QStringLiteral("添加朋友"), titleBar);
    // A click handler cannot wait for a coroutine, so the task is handed to fireAndForget under a
    // name.
    connect(add, &QAbstractButton::clicked, this, [this] { fireAndForget(openAddFriend(), QStringLiteral("ContactsPage.openAddFriend")); });
    titleRow->addWidget(add);
    column->addWidget(titleBar);

    auto* searchRow = new QWidget(this);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(static_cast<int>(AppSpacing::lg()), 0, static_cast<int>(AppSpacing::lg()),
                                     static_cast<int>(AppSpacing::sm()));
    _search = new QLineEdit(searchRow);
    _search->setAccessibleName(QStringLiteral("搜索"));
    _search->setPlaceholderText(QStringLiteral("搜索"));
    _search->setClearButtonEnabled(true);
    _search->setFont(ContactText::regular28().font);
    _search->addAction(QIcon(contactIcon(ContactIcon::search, 16, AppColors::textSecondary(), devicePixelRatioF())),
                       QLineEdit::LeadingPosition);
    _search->setStyleSheet(QStringLiteral("QLineEdit { background: #F2F3F5; border: none; border-radius: %1px; padding: %2px %3px; }")
                               .arg(static_cast<int>(AppRadius::md()))
                               .arg(ph(14))
                               .arg(pw(8)));
    searchLayout->addWidget(_search);
    column->addWidget(searchRow);
    // Each edit goes to the controller, which delays the filtering; this page changes only when
    // searchChanged comes back.
    connect(_search, &QLineEdit::textChanged, _controller, &ContactsPageController::onSearchChanged);

    _body = new QStackedWidget(this);
    _listArea = new QWidget(_body);
    auto* listColumn = new QVBoxLayout(_listArea);
    // The letter bar keeps a strip of its own at the right.
    listColumn->setContentsMargins(0, 0, pw(kLetterBarRoom), 0);
    _header = new ContactsHeader;
    _list = new ContactListView(_model, _header, _listArea);
    listColumn->addWidget(_list);
    _letters = new LetterIndexBar(_listArea);
    _bubble = new LetterBubble(_listArea);
    // The overlays follow the list area itself: a tab sized while hidden gets its own resize
    // before the area's (still of the default size) arrives.
    _listArea->installEventFilter(this);
    _results = new ContactSearchView(_body);
    _body->addWidget(_listArea);
    _body->addWidget(_results);
    column->addWidget(_body, 1);

    connect(_header->newFriends(), &QAbstractButton::clicked, this,
            [this] { fireAndForget(openNewFriends(), QStringLiteral("ContactsPage.openNewFriends")); });
    connect(_header->groups(), &QAbstractButton::clicked, this, [this] {
        QWidget* page = GroupPages::makeSavedGroupsPage();
        // Without a page nothing happens at all: the return comes before openEntry, which would
        // clear the highlighted contact.
        if (!page) return;
        openEntry(page);
    });
    connect(_header->channels(), &QAbstractButton::clicked, this, [this] { openEntry(new ChannelsPage); });
    connect(_list, &ContactListView::contactActivated, this, &ContactsPage::openContact);
    connect(_list, &ContactListView::contactMenuRequested, this,
            [this](const QVariantMap& contact) { fireAndForget(showContactSheet(contact), QStringLiteral("ContactsPage.showContactSheet")); });
    // Unlike openContact, a search hit goes through openPage on wide layouts too: it is neither
    // embedded in the pane nor marked as the selected contact.
    connect(_results, &ContactSearchView::contactActivated, this, [this](const QVariantMap& contact) {
        UserDetailController::Inputs inputs;
        inputs.user = contact;
        AppNavigator::openPage(this, new UserDetailPage(inputs));
    });
    connect(_letters, &LetterIndexBar::letterChosen, this, &ContactsPage::scrollToLetter);
    connect(_letters, &LetterIndexBar::dragEnded, _controller, &ContactsPageController::endLetterDrag);

    // The results were computed against the controller's contact list, so a new list must reach
    // the results view together with the new results, even if the search text did not change.
    connect(_controller, &ContactsPageController::contactsChanged, this, [this] {
        showContacts();
        showSearch();
    });
    connect(_controller, &ContactsPageController::badgeChanged, this,
            [this] { _header->setPendingCount(_controller->pendingRequestCount()); });
    connect(_controller, &ContactsPageController::searchChanged, this, &ContactsPage::showSearch);
    connect(_controller, &ContactsPageController::letterChanged, this, [this] {
        _letters->setCurrentLetter(_controller->currentLetter());
        _bubble->showLetter(_controller->currentLetter());
        // Comes after showLetter because the bubble is centred by its current size.
        placeOverlays();
    });
    connect(_controller, &ContactsPageController::selectionChanged, this,
            [this] { _model->setSelectedContactId(_controller->selectedContactId()); });
    // Shows the controller's initial state first. start() comes last, when the connections above
    // are in place, so no change it signals is missed.
    showContacts();
    showSearch();
    _controller->start();
}

ContactsPage::~ContactsPage() = default;

// Answers from the widget actually on show, not from the controller's search state.
bool ContactsPage::showsResults() const {
    return _body->currentWidget() == _results;
}

void ContactsPage::showContacts() {
    _model->setContacts(_controller->groups(), _controller->isLoading());
    // The letter bar stays hidden until the controller has finished its first load, even if that
    // load ends with an empty list.
    _letters->setVisible(!_controller->isLoading());
    placeOverlays();
}

void ContactsPage::showSearch() {
    if (_controller->showsResults()) {
        _results->setResults(_controller->groups().allContacts, _controller->results(), _controller->searchQuery());
        _body->setCurrentWidget(_results);
    } else {
        _body->setCurrentWidget(_listArea);
    }
}

// Puts the letter bar inside the strip kept free at the right and the bubble over the middle of
// the list. The bar leaves the same margin above and below: if the margin comes to 16 pixels, an
// area 600 high gives a bar of 568, and an area lower than 32 gives 0 instead of a negative
// height. Both are raised because they overlap the area as siblings of the list and are not
// managed by its layout.
void ContactsPage::placeOverlays() {
    const int top = ph(kLetterBarTop);
    _letters->setGeometry(_listArea->width() - pw(kLetterBarInset) - _letters->sizeHint().width(), top, _letters->sizeHint().width(),
                          std::max(0, _listArea->height() - 2 * top));
    _letters->raise();
    const QRect list = _list->geometry();
    _bubble->move(list.center().x() - _bubble->width() / 2, list.center().y() - _bubble->height() / 2);
    _bubble->raise();
}

// Only watches the resize; the event still goes on to the list area.
bool ContactsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _listArea && event->type() == QEvent::Resize) placeOverlays();
    return QWidget::eventFilter(watched, event);
}

void ContactsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize can cross the border between narrow and wide layouts, so the highlight of the
    // selected contact is switched here. Narrow layouts have no pane beside the list for it to
    // refer to.
    _list->contactDelegate()->setHighlightSelection(isWideLayout(this));
    placeOverlays();
}

void ContactsPage::scrollToLetter(const QString& key) {
    // chooseLetter refuses the letter that is already current, so a drag that stays on one letter
    // does not scroll the list again and again.
    if (!_controller->chooseLetter(key)) return;
    _list->scrollToSection(key);
}

bool ContactsPage::opensInPane() const {
    // A wide window whose home has no detail pane (yet) pushes full pages, with their back button.
    return isWideLayout(this) && DesktopPanelScope::maybeControllerOf(this);
}

// In the pane the contact is selected before its page opens, and the page is told that it is
// embedded. Otherwise the selection is left alone and a full page is pushed. The page is created
// only once there is a place for it, so without a navigator nothing is left to clean up.
void ContactsPage::openContact(const QVariantMap& contact) {
    UserDetailController::Inputs inputs;
    inputs.user = contact;
    if (opensInPane()) {
        _controller->setSelectedContactId(contact.value(QStringLiteral("id")).toString());
        inputs.embedded = true;
        AppNavigator::openDetail(this, new UserDetailPage(inputs));
        return;
    }
    if (Navigator* navigator = Navigator::of(this)) navigator->push(AppRoutes::page(new UserDetailPage(inputs)));
}

// Takes over the page: it goes to the pane or the navigator, or is deleted when there is neither.
// The selection is cleared first because what opens is not a contact.
void ContactsPage::openEntry(QWidget* page) {
    _controller->setSelectedContactId(std::nullopt);
    if (opensInPane()) {
        AppNavigator::openDetail(this, page);
    } else if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(AppRoutes::page(page));
    } else {
        page->deleteLater();
    }
}

// Pushes the page, waits for the completion that push returns and then counts the pending requests
// again, since they may have been handled in the meantime. Takes over the page and deletes it if
// there is no navigator.
QCoro::Task<> ContactsPage::pushThenReloadBadge(QWidget* page) {
    QPointer<ContactsPage> self(this);
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        page->deleteLater();
        co_return;
    }
    const Completion<QVariant> closed = navigator->push(AppRoutes::page(page));
    co_await closed;
    // This tab may be gone after the wait; _controller must not be touched then.
    if (!self) co_return;
    co_await _controller->loadPendingCount();
}

QCoro::Task<> ContactsPage::openAddFriend() {
    if (!friendPages().addFriend) {
        appLog(QStringLiteral("[Contacts] no add-friend page to open"));
        co_return;
    }
    QWidget* page = friendPages().addFriend();
    // Asks for the wide layout alone, not for a pane. On this path the badge is not reloaded;
    // later friend events still update it.
    if (isWideLayout(this)) {
        AppNavigator::openPage(this, page);
        co_return;
    }
    co_await pushThenReloadBadge(page);
}

QCoro::Task<> ContactsPage::openNewFriends() {
    if (!friendPages().newFriends) {
        appLog(QStringLiteral("[Contacts] no new-friends page to open"));
        co_return;
    }
    _controller->setSelectedContactId(std::nullopt);
    if (opensInPane()) {
        AppNavigator::openDetail(this, friendPages().newFriends(true));
        // A page in the pane gives no completion to wait for, so the count is loaded right after
        // opening.
        co_await _controller->loadPendingCount();
        co_return;
    }
    co_await pushThenReloadBadge(friendPages().newFriends(false));
}

// The contact is taken by value: the coroutine outlives the signal that started it, and a
// reference would dangle after the first wait.
QCoro::Task<> ContactsPage::showContactSheet(QVariantMap contact) {
    QPointer<ContactsPage> self(this);
    // The vontu:: prefix selects the free function; without it the name would find this method. An
    // empty result means that no action was chosen.
    const std::optional<int> action = co_await vontu::showContactSheet(this, contact);
    if (!self || !action) co_return;
    // 拨打电话, 添加到桌面 and 投诉 only close the sheet.
    if (*action == ContactActionSheet::sendMessage) ContactNavigation::openChat(this, contact);
}

}  // namespace vontu
