/*
 * Connects pages that open one another by registering the functions that make them. The setters
 * are static, so a maker applies to the page class and not to one object. Each maker creates a new
 * widget with no parent passed and keeps no pointer to it, so the caller has to take ownership.
 */
#include "app/feature_pages_wiring.h"

#include "chat/views/chat_info_page.h"
#include "chat/views/chat_media_gallery_page.h"
#include "chat/views/chat_page.h"
#include "chat/views/chat_search_pages.h"
#include "chat_list/chat_list_page.h"
#include "contacts/user_detail_page.h"
#include "shell/home/discover_page.h"
#include "shell/home/home_page.h"

namespace vontu {

namespace {

QWidget* userDetailPageOf(const QString& userId) {
    // An empty id gives no page, so whoever calls this maker must expect null.
    if (userId.isEmpty()) return nullptr;
    UserDetailController::Inputs inputs;
    inputs.userId = userId;
    return new UserDetailPage(inputs);
}

// Shared by the search pages and the gallery, so that both open a chat at a given message in the
// same way.
QWidget* chatPageAt(const QVariantMap& conversation, qint64 targetSeqId, bool embedded) {
    ChatPage::Options options;
    options.conversation = conversation;
    options.targetSeqId = targetSeqId;
    options.embedded = embedded;
    return new ChatPage(options);
}

}  // namespace

void wireFeaturePages() {
    // The group information and announcement pages come with the groups' own pages.
    ChatPageMakers makers;
    makers.userDetail = userDetailPageOf;
    makers.chatInfo = [](const QVariantMap& conversation, std::function<void(const QString&, qint64)> onHistoryCleared, bool embedded) {
        auto* page = new ChatInfoPage(conversation, embedded);
        page->setOnHistoryCleared(std::move(onHistoryCleared));
        return static_cast<QWidget*>(page);
    };
    ChatPage::setPageMakers(std::move(makers));

    ChatInfoPage::setPeerProfileFactory(userDetailPageOf);
    ChatInfoPage::setMessageSearchFactory([](const QString& conversationId, const QVariantMap& conversation, bool inWideLayout) {
        return static_cast<QWidget*>(new ChatMessageSearchPage(conversationId, conversation, inWideLayout));
    });
    ChatInfoPage::setMediaGalleryFactory([](const QString& conversationId, const QVariantMap& conversation) {
        // The text means "Pictures and videos".
        return static_cast<QWidget*>(new ChatMediaGalleryPage(conversationId, QStringLiteral("图片与视频"), conversation));
    });
    setSearchChatPageMaker(chatPageAt);
    // The gallery's maker has no embedded argument, so a chat opened from it is made with embedded
    // false.
    ChatMediaGalleryPage::setChatPageMaker([](const QVariantMap& conversation, qint64 targetSeqId) {
        return chatPageAt(conversation, targetSeqId, false);
    });
    ChatListPage::setSearchPageFactory([] { return static_cast<QWidget*>(new ChatHistorySearchPage); });
    HomePage::setDiscoverTabFactory([] { return static_cast<QWidget*>(new DiscoverPage); });
}

}  // namespace vontu
