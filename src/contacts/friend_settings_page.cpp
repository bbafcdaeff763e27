/*
 * Builds a scrolling column of setting cards for one friend and connects the rows to a controller
 * that the page owns. A click starts a coroutine that asks the user where needed, awaits the
 * controller's action and shows its outcome as a toast; sharing the card instead opens a page made
 * by a function registered from outside. What the rows display takes a separate way: the
 * controller emits changed() and refresh() copies its state into them. The page can be closed
 * while a dialog or a request is open, so the coroutines test a QPointer before they use it again.
 * A successful delete also closes the page.
 */
#include "contacts/friend_settings_page.h"

#include "contacts/contact_dialogs.h"
#include "contacts/contact_rows.h"
#include "contacts/contact_style.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "moments/moment_service.h"
#include "platform/async.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_toast.h"
#include "shell/desktop_panel_controller.h"
#include "shell/navigator.h"
#include "shell/page_title_bar.h"
#include "shell/route.h"
#include "shell/section_card.h"
#include "store/local_database.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

namespace {

constexpr double kMaxListWidth = 560;  // design units, wide layouts

// One sharer for the whole process, created on first use and empty until setCardSharer() is
// called; a later call replaces the earlier one.
FriendSettingsPage::CardSharer& cardSharer() {
    static FriendSettingsPage::CardSharer sharer;
    return sharer;
}

}  // namespace

void FriendSettingsPage::setCardSharer(CardSharer sharer) {
    cardSharer() = std::move(sharer);
}

// The predicate is asked from the top route downwards and the first match stays. The lowest route
// is never asked about and stays in any case, so the navigator is not emptied.
void popNavigatorUntil(const QWidget* view, const std::function<bool(int routeIndex)>& predicate) {
    Navigator* navigator = Navigator::of(view);
    if (!navigator) return;
    // Routes below the top go at once, the top one with its transition, so that the page that
    // stays is what shows.
    QList<Route*> routes = navigator->routes();
    // With routes 0 to 3 and a predicate that accepts only 0, keep ends at 0: routes 2 and 1 go
    // first, then 3. If the top route matches, nothing is popped; with no routes keep is -1 and
    // neither step below runs.
    int keep = static_cast<int>(routes.size()) - 1;
    while (keep > 0 && !predicate(keep)) --keep;
    // Works on the list copied above, so the positions stay valid while the navigator loses
    // routes.
    for (int i = static_cast<int>(routes.size()) - 2; i > keep; --i) navigator->popRoute(routes.at(i));
    if (keep < routes.size() - 1) navigator->popRoute(routes.last());
}

// The controller is a child of the page and is destroyed with it.
FriendSettingsPage::FriendSettingsPage(FriendSettingsController::Friend who, QWidget* parent)
    : QWidget(parent),
      _controller(new FriendSettingsController(std::move(who), WsService::instance(), LocalDatabase::instance(),
                                               MomentService::instance(), this)) {
    setAccessibleName(QStringLiteral("好友设置"));
    fillBackground(this, AppColors::pageBackground());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(pageHeader(this, QStringLiteral("好友设置"), ContactText::semibold34(), true));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which lets the stretch factors below decide how
    // wide the list becomes.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(static_cast<int>(AppSpacing::lg()), static_cast<int>(AppSpacing::sm()),
                              static_cast<int>(AppSpacing::lg()), static_cast<int>(AppSpacing::lg()));
    auto* list = new QWidget(content);
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(static_cast<int>(AppSpacing::md()));

    const int indent = static_cast<int>(AppSpacing::lg() + dw(72) + AppSpacing::md());
    _remarkRow = new ContactSettingRow(ContactIcon::edit, AppColors::primary(), QStringLiteral("好友备注"), QStringLiteral("未设置备注"));
    connect(_remarkRow, &QAbstractButton::clicked, this, [this] { fireAndForget(editRemark(), QStringLiteral("FriendSettings.editRemark")); });
    cards->addWidget(buildSectionCard({_remarkRow}));

    _hideMine = new ContactSwitch(QStringLiteral("不让他看我的朋友圈"));
    _hideHis = new ContactSwitch(QStringLiteral("不看他的朋友圈"));
    // clicked() comes from the user's action and not from setChecked(), so refresh() can set the
    // switches without starting another request. A connection to toggled() would send each loaded
    // value straight back to the server.
    connect(_hideMine, &QAbstractButton::clicked, this, [this](bool on) { fireAndForget(onSwitch(true, on), QStringLiteral("FriendSettings.updateMomentsPrivacy")); });
    connect(_hideHis, &QAbstractButton::clicked, this, [this](bool on) { fireAndForget(onSwitch(false, on), QStringLiteral("FriendSettings.updateMomentsPrivacy")); });
    cards->addWidget(buildSectionCard({_hideMine, contactDivider(static_cast<int>(AppSpacing::lg())), _hideHis}));

    auto* share = new ContactSettingRow(ContactIcon::share, AppColors::success(), QStringLiteral("分享名片"),
                                        QStringLiteral("将对方名片转发给其他人"));
    connect(share, &QAbstractButton::clicked, this, &FriendSettingsPage::shareCard);
    cards->addWidget(buildSectionCard({share}));

    auto* remove = new ContactSettingRow(ContactIcon::trash, AppColors::danger(), QStringLiteral("删除好友"),
                                         QStringLiteral("删除后聊天记录仍会保留"));
    _blockRow = new ContactSettingRow(ContactIcon::block, AppColors::danger(), QStringLiteral("拉黑好友"),
                                      QStringLiteral("拉黑后对方无法向你发送消息"));
    _unblockRow = new ContactSettingRow(ContactIcon::unblock, AppColors::primary(), QStringLiteral("解除拉黑"),
                                        QStringLiteral("解除后对方可重新发送消息"));
    connect(remove, &QAbstractButton::clicked, this, [this] { fireAndForget(confirmDelete(), QStringLiteral("FriendSettings.confirmDelete")); });
    connect(_blockRow, &QAbstractButton::clicked, this, [this] { fireAndForget(confirmBlock(), QStringLiteral("FriendSettings.confirmBlock")); });
    connect(_unblockRow, &QAbstractButton::clicked, this, [this] { fireAndForget(confirmUnblock(), QStringLiteral("FriendSettings.confirmUnblock")); });
    // Both block rows are in the card; refresh() shows one of them at a time.
    cards->addWidget(buildSectionCard({remove, contactDivider(indent), _blockRow, _unblockRow}));
    cards->addStretch(1);

    // The spacers share what the list cannot take beyond its largest width: it stays centred.
    list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Below its largest width the list gets 100 of 102 parts, so the two spacers together take
    // only about 2 percent.
    outer->addStretch(1);
    outer->addWidget(list, 100);
    outer->addStretch(1);
    _list = list;
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // The order matters: refresh() needs the rows built above, and the signal must be connected
    // before the loads start, or a change they report early would be missed. The direct call shows
    // the default state until then.
    connect(_controller, &FriendSettingsController::changed, this, &FriendSettingsPage::refresh);
    refresh();
    _controller->initLoads();
}

// Worked out anew at each resize, since the window can change between wide and narrow.
// QWIDGETSIZE_MAX is Qt's value for "no limit" and so lifts a width set earlier.
void FriendSettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // On wide layouts the list keeps to its width, centred; on narrow ones it takes the width.
    _list->setMaximumWidth(isWideLayout(this) ? pw(kMaxListWidth) : QWIDGETSIZE_MAX);
}

// Copies the whole state each time, because changed() does not say what changed. This also moves a
// switch back after the controller has restored its flag.
void FriendSettingsPage::refresh() {
    _remarkRow->setSubtitle(_controller->remark().isEmpty() ? QStringLiteral("未设置备注") : _controller->remark());
    _hideMine->setChecked(_controller->hideMyMoments());
    _hideHis->setChecked(_controller->hideHisMoments());
    _blockRow->setVisible(!_controller->blocked());
    _unblockRow->setVisible(_controller->blocked());
}

void FriendSettingsPage::showOutcome(const FriendSettingsController::Outcome& outcome) {
    AppToast::show(this, outcome.toast, outcome.ok ? AppToastType::success : AppToastType::error);
}

QCoro::Task<> FriendSettingsPage::editRemark() {
    QPointer<FriendSettingsPage> self(this);
    const QString current = _controller->remark();
    const std::optional<QString> text = co_await askRemark(this, current);
    // No text means that the dialog gave no answer, and nothing is saved. An empty text is an
    // answer: it goes on to saveRemark() and clears the remark.
    if (!self || !text) co_return;
    const auto outcome = co_await _controller->saveRemark(*text);
    if (!self || !outcome) co_return;
    showOutcome(*outcome);
}

// mine selects the controller's flag. That flag has its new value before the first wait, so the
// refresh that follows leaves the switch where the user put it.
QCoro::Task<> FriendSettingsPage::onSwitch(bool mine, bool on) {
    QPointer<FriendSettingsPage> self(this);
    QCoro::Task<std::optional<FriendSettingsController::Outcome>> update =
        mine ? _controller->setHideMyMoments(on) : _controller->setHideHisMoments(on);
    const auto outcome = co_await std::move(update);
    if (!self || !outcome) co_return;
    showOutcome(*outcome);
}

// Until a sharer is registered a click only leaves a line in the log.
void FriendSettingsPage::shareCard() {
    if (!cardSharer()) {
        appLog(QStringLiteral("[FriendSettings] no card picker to share the card with"));
        return;
    }
    AppNavigator::openPage(this, cardSharer()(_controller->who()));
}

// Shared by block, unblock and delete. The action is called only after a yes, so declining sends
// nothing. A refusal, a closed page and a controller that went away all end in nullopt without a
// toast; a failed action ends in its outcome, after its toast.
QCoro::Task<std::optional<FriendSettingsController::Outcome>> FriendSettingsPage::confirmThen(QString title, QString body,
                                                                                             QString confirmLabel, bool destructive,
                                                                                             Action action) {
    QPointer<FriendSettingsPage> self(this);
    const bool confirmed = co_await askToConfirm(this, title, body, confirmLabel, destructive);
    if (!self || !confirmed) co_return std::nullopt;
    QCoro::Task<std::optional<FriendSettingsController::Outcome>> running = action();
    // The action is a parameter held in this coroutine's frame, so what its lambda captured lasts
    // until the task has finished.
    const auto outcome = co_await std::move(running);
    if (!self || !outcome) co_return std::nullopt;
    showOutcome(*outcome);
    co_return outcome;
}

// The lambda runs only after confirmThen() has found the page alive, and the controller lives as
// long as the page, so the captured pointer is valid when it is used.
QCoro::Task<> FriendSettingsPage::confirmBlock() {
    const QString name = _controller->who().name;
    co_await confirmThen(QStringLiteral("拉黑好友"), QStringLiteral("确定要拉黑「") + name + QStringLiteral("」吗？\n拉黑后对方将无法向你发送消息。"),
                         QStringLiteral("拉黑"), true, [controller = _controller] { return controller->block(); });
}

QCoro::Task<> FriendSettingsPage::confirmUnblock() {
    const QString name = _controller->who().name;
    co_await confirmThen(QStringLiteral("解除拉黑"),
                         QStringLiteral("确定要解除对「") + name + QStringLiteral("」的拉黑吗？\n解除后对方可以重新向你发送消息。"),
                         QStringLiteral("确定"), false, [controller = _controller] { return controller->unblock(); });
}

QCoro::Task<> FriendSettingsPage::confirmDelete() {
    // Needed here besides the one in confirmThen(), because this coroutine uses the page again
    // after its own wait.
    QPointer<FriendSettingsPage> self(this);
    const QString name = _controller->who().name;
    const auto outcome = co_await confirmThen(QStringLiteral("删除好友"),
                                              QStringLiteral("确定要删除好友「") + name + QStringLiteral("」吗？\n删除后你们的聊天记录仍会保留。"),
                                              QStringLiteral("删除"), true, [controller = _controller] { return controller->deleteFriend(); });
    // A failed delete leaves the page open; its error toast has already been shown.
    if (!self || !outcome || !outcome->ok) co_return;
    // Inside a desktop panel only that panel is emptied. Elsewhere every route above the first is
    // popped, not just this page, so none of the pages in between remains. Either step can end
    // this page, so it comes last and nothing of the page is used afterwards.
    if (DesktopPanelController* pane = DesktopPanelScope::maybeControllerOf(this)) {
        pane->clear();
    } else {
        popNavigatorUntil(this, [](int index) { return index == 0; });
    }
}

}  // namespace vontu
