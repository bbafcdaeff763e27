/*
 * Builds a plain widget with a title bar at the top and ties its visibility to the messaging
 * service. Showing the page writes its conversation id to the link, while hiding and destruction
 * both go through one release step, so a second release finds the mark gone or taken and changes
 * nothing. A page whose conversation has no id leaves the mark alone.
 */
#include "chat/chat_page.h"

#include "messaging/ws_service.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/page_title_bar.h"

#include <QVBoxLayout>

namespace vontu {

// The link is picked from _options, not from the moved-from parameter, which relies on _options
// being declared before _link.
ChatPage::ChatPage(Options options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _link(_options.link ? _options.link : &WsService::instance()) {
    setObjectName(detailKey());
    const QString name = _options.conversation.value(QStringLiteral("name")).toString();
    setAccessibleName(name.isEmpty() ? QStringLiteral("聊天") : name);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    PageTitleBar::Options bar;
    bar.title = name;
    bar.showBack = !_options.wide;
    column->addWidget(new PageTitleBar(bar, this));
    column->addStretch(1);
}

ChatPage::~ChatPage() {
    release();
}

QString ChatPage::conversationId() const {
    const QVariant id = _options.conversation.value(QStringLiteral("id"));
    return id.isNull() ? QString() : id.toString();
}

void ChatPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const QString id = conversationId();
    if (!id.isEmpty()) _link->setActiveConversationId(id);
}

void ChatPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    release();
}

void ChatPage::release() {
    const QString id = conversationId();
    if (!id.isEmpty() && _link->activeConversationId() == id) _link->setActiveConversationId(std::nullopt);
}

}  // namespace vontu
