#include "app/media_pages_wiring.h"

#include "chat/views/chat_input_area.h"
#include "chat/views/chat_media_gallery_page.h"
#include "contacts/contact_navigation.h"
#include "media/asr_service.h"
#include "media/encrypted_image.h"
#include "media/favorite_sticker_grid.h"
#include "media/favorite_sticker_service.h"
#include "media/media_gallery_viewer.h"
#include "media/my_files_page.h"
#include "media/voice_audio_output.h"
#include "media/voice_message_rules.h"
#include "media/voice_player.h"
#include "message_views/merged_forward_bubble.h"
#include "message_views/message_context_menu.h"
#include "message_views/voice_transcript_store.h"
#include "platform/pixels.h"
#include "shell/home/discover_page.h"

namespace vontu {

namespace {
constexpr int kChatStickerPanelHeight = 280;

// The voice bubbles read and write the same transcripts as the message menu's 转文字, so a text
// recognised from either shows under the bubble.
class MenuStoreVoiceTranscripts final : public VoiceTranscripts {
public:
    MenuStoreVoiceTranscripts() {
        VoiceTranscriptStore::instance().transcripts.listen(this, [this](const auto&) { emit transcriptsChanged(); });
    }
    std::optional<QString> transcriptFor(const QString& key) const override {
        return VoiceTranscriptStore::instance().transcriptFor(key);
    }
    void setTranscript(const QString& key, const QString& text) override {
        VoiceTranscriptStore::instance().setTranscript(key, text);
    }
};

std::optional<QVariantMap> mapValue(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value.toMap();
}

std::optional<QString> textValue(const QVariantMap& map, const QString& key) {
    const QString text = map.value(key).toString();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// A record page's gallery item (the map form of its reader) as the viewer takes it.
GalleryMediaItem galleryItemOfRecord(const QVariantMap& item) {
    GalleryMediaItem out;
    out.url = item.value(QStringLiteral("url")).toString();
    out.isVideo = item.value(QStringLiteral("isVideo")).toBool();
    out.isLivePhoto = item.value(QStringLiteral("isLivePhoto")).toBool();
    out.videoUrl = textValue(item, QStringLiteral("videoUrl"));
    out.videoEncrypted = mapValue(item, QStringLiteral("videoEncrypted"));
    out.id = item.value(QStringLiteral("id")).toString();
    out.thumbnailUrl = textValue(item, QStringLiteral("thumbnailUrl"));
    out.encrypted = mapValue(item, QStringLiteral("encrypted"));
    return out;
}

QWidget* thumbnailPicture(const QVariantMap& payload, QSize size, QWidget* parent) {
    EncryptedImage::Settings settings;
    settings.payload = payload;
    settings.thumbnail = true;
    settings.fit = PictureFit::cover;
    settings.size = size;
    return new EncryptedImage(std::move(settings), parent);
}

void wireStickerPanel() {
    ChatInputArea::setStickerPanelFactory([](const ChatInputBarActions& actions, QWidget* parent) -> QWidget* {
        auto* panel = new FavoriteStickerGrid(
            [insert = actions.onInsertText](const QString& emoji) {
                if (insert) insert(emoji);
            },
            [send = actions.onSendSticker](const QVariantMap& row) {
                if (send) send(row);
            },
            parent);
        panel->setFixedHeight(px(kChatStickerPanelHeight));
        return panel;
    });
}

void wireVoice() {
    VoicePlayer::setDefaultOutputFactory([] { return std::make_unique<MediaPlayerVoiceOutput>(); });
    static auto* transcripts = new MenuStoreVoiceTranscripts;
    VoiceTranscripts::install(transcripts);
    MessageMenuServices services;
    services.transcribe = [](QString url) { return AsrService::instance().transcribe(std::move(url)); };
    services.addFavoriteSticker =
        [](QString url) -> QCoro::Task<std::pair<std::optional<QVariantMap>, std::optional<QString>>> {
        const StickerAddResult result = co_await FavoriteStickerService::instance().addFavoriteStickerFromUrl(std::move(url));
        if (result.row) co_return std::pair{result.row, std::optional<QString>()};
        co_return std::pair{std::optional<QVariantMap>(), std::optional<QString>(result.error)};
    };
    MessageContextMenu::setServices(std::move(services));
}

void wireGalleries() {
    ChatMediaGalleryPage::setTileFactory(
        [](const QVariantMap& payload, QWidget* parent) { return thumbnailPicture(payload, QSize(), parent); });
    ChatMediaGalleryPage::setViewerOpener([](QWidget* context, std::vector<GalleryMediaItem> items, int startIndex,
                                             std::function<void(const QString&)> locate) {
        GalleryViewerRequest request;
        request.items = std::move(items);
        request.initialIndex = startIndex;
        request.onLocate = std::move(locate);
        MediaGalleryViewer::open(context, std::move(request));
    });

    MergedForwardDetailPage::Makers makers;
    makers.picture = thumbnailPicture;
    makers.openGallery = [](const QWidget* from, const QList<QVariantMap>& items, int index) {
        GalleryViewerRequest request;
        for (const QVariantMap& item : items) request.items.push_back(galleryItemOfRecord(item));
        request.initialIndex = index;
        MediaGalleryViewer::open(from, std::move(request));
    };
    makers.openCard = [](const QWidget* from, const QVariantMap& card) { openContactCard(from, card, std::nullopt); };
    MergedForwardDetailPage::setMakers(std::move(makers));
}

}  // namespace

void wireMediaPages() {
    wireStickerPanel();
    wireVoice();
    wireGalleries();
    DiscoverPage::setMyFilesPageFactory([] { return static_cast<QWidget*>(new MyFilesPage); });
}

}  // namespace vontu
