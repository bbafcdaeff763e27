/*
 * Reacts to a group-created event by opening the new chat and confirming with a toast. open()
 * subscribes, and onCreated() filters the event, reduces it to a chat map, has the installed maker
 * build the page and places it according to the window layout. The maker is shared by all
 * instances and must be set before an event arrives for a chat to open.
 */
#include "groups/create_group_page_state.h"

#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "net/api_helpers.h"
#include "shell/app_navigator.h"
#include "shell/app_toast.h"
#include "shell/desktop_panel_controller.h"
#include "shell/navigator.h"
#include "shell/route.h"

namespace vontu {

namespace {
// A function-local static exists from its first use, so the maker can be installed at any point,
// whatever the initialisation order.
CreateGroupPageState::ChatPageMaker& chatPageMaker() {
    static CreateGroupPageState::ChatPageMaker maker;
    return maker;
}
}  // namespace

CreateGroupPageState::CreateGroupPageState(QWidget* page) : QObject(page), _page(page) {}

void CreateGroupPageState::open(WsService& ws) {
    ws.listen(&WsService::groupEventStream, this, [this](const QVariantMap& event) { onCreated(event); });
}

void CreateGroupPageState::setChatPageMaker(ChatPageMaker maker) {
    chatPageMaker() = std::move(maker);
}

QVariantMap CreateGroupPageState::chatMapOf(const QVariantMap& event) {
    return {{QStringLiteral("id"), stringOrEmpty(event.value(QStringLiteral("conversationId")))},
            {QStringLiteral("type"), 1},
            {QStringLiteral("name"), stringOrEmpty(event.value(QStringLiteral("name")))},
            {QStringLiteral("avatar"), stringOrEmpty(event.value(QStringLiteral("avatarUrl")))}};
}

// Null means that no maker is installed or that it declined; callers then skip the push. A page
// for id "7" gets the object name "chat_7".
QWidget* CreateGroupPageState::makeChatPage(const QVariantMap& chat) const {
    const auto& maker = chatPageMaker();
    if (!maker) {
        appLog(QStringLiteral("[CreateGroup] no chat page yet for ") + chat.value(QStringLiteral("id")).toString());
        return nullptr;
    }
    QWidget* page = maker(chat);
    if (page) page->setObjectName(QStringLiteral("chat_") + chat.value(QStringLiteral("id")).toString());
    return page;
}

void CreateGroupPageState::onCreated(const QVariantMap& event) {
    if (!_page) return;
    if (event.value(QStringLiteral("type")).toString() != QLatin1String("create_group_success")) return;
    const QVariantMap chat = chatMapOf(event);
    // A QPointer, because the navigation below may destroy the widget before the toast is shown.
    const QString id = chat.value(QStringLiteral("id")).toString();
    // The toast goes where the user still looks once the create-group page has gone.
    QPointer<QWidget> toastContext = _page.data();
    if (isWideLayout(_page)) {
        if (DesktopPanelController* pane = DesktopPanelScope::maybeControllerOf(_page)) {
            if (auto* scope = qobject_cast<QWidget*>(pane->parent())) toastContext = scope;
            // Without an id there is no chat to open, so the pane just goes back. With an id but
            // no page, the pane is left as it is.
            if (id.isEmpty()) {
                pane->pop();
            } else if (QWidget* page = makeChatPage(chat)) {
                pane->push(page);
            }
        }
    } else if (Navigator* navigator = Navigator::of(_page)) {
        // Moved to the navigator before the pop, since the page being left can no longer carry the
        // toast. The pop comes before the push, so going back from the chat does not lead to the
        // create-group page.
        toastContext = navigator;
        if (Route* route = Route::of(_page)) navigator->popRoute(route, true);
        if (!id.isEmpty()) {
            if (QWidget* page = makeChatPage(chat)) navigator->push(AppRoutes::page(page));
        }
    }
    // Shown whether or not a chat opened, unless the tracked widget has gone.
    if (toastContext) AppToast::show(toastContext, QStringLiteral("群聊创建成功"), AppToastType::success);
}

}  // namespace vontu
