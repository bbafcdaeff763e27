/*
 * Holds the panel's state and turns its requests into calls of the sticker service. Results go
 * back as signals: changed for the tab, the rows and the loading flag, and separate ones for
 * messages and the progress dialog. The panel may close during a wait, so the controller is tested
 * after it before any member is touched.
 */
#include "media/favorite_sticker_grid_controller.h"

#include "media/favorite_sticker_service.h"
#include "platform/async.h"

#include <QFileInfo>
#include <QPointer>

namespace vontu {

FavoriteStickerGridController::FavoriteStickerGridController(QObject* parent) : QObject(parent) {}

const QStringList& FavoriteStickerGridController::emoji() {
    // Split at the spaces and not by character, because some emoji take several code points. Built
    // once, so the returned reference stays valid.
    static const QStringList kEmoji = QString::fromUtf8(
        "🫂 😀 😁 😂 🤣 😃 😄 😅 😆 😉 😊 😋 😎 😍 😘 🥰 😗 😙 😚 🙂 🤗 🤩 🤔 🤨 😐 😑 😶 🙄 😏 😣 😥 😮 🤐 😯 😪 😫 😴 😌 😛 "
        "😜 😝 🤤 😒 😓 😔 😕 🙃 🤑 😲 ☹️ 🙁 😖 😞 😟 😤 😢 😭 😦 😧 😨 😩 🤯 😬 😰 😱 🥵 🥶 😳 🤪 😵 😡 😠 🤬 😷 🤒 🤕 🤢 "
        "🤮 🤧 😇 🤠 🤡 🥳 🥴 🥺 🤥 🤫 🤭 🧐 🤓 😈 👍 👎 ❤️ 💔 🔥 ✨ 🎉 💩 👻 💀")
                                         .split(u' ', Qt::SkipEmptyParts);
    return kEmoji;
}

void FavoriteStickerGridController::setTab(int tab) {
    if (tab == _tab) return;
    _tab = tab;
    emit changed();
}

// Starts two tasks that end alike: one reads the table at once, the other reads it after the sync.
// The first to finish ends the loading state, and the later one replaces its rows. A failed sync
// still returns normally, so its read shows what the table holds.
void FavoriteStickerGridController::loadStickers() {
    _loading = true;
    emit changed();
    QPointer<FavoriteStickerGridController> self(this);
    fireAndForget([](QPointer<FavoriteStickerGridController> self) -> QCoro::Task<> {
        co_await FavoriteStickerService::instance().syncFavoriteStickers();
        QList<QVariantMap> rows = co_await FavoriteStickerService::instance().favoriteStickers();
        if (!self) co_return;
        self->_stickers = std::move(rows);
        self->_loading = false;
        emit self->changed();
    }(self), QStringLiteral("FavoriteStickerGrid.sync"));
    fireAndForget([](QPointer<FavoriteStickerGridController> self) -> QCoro::Task<> {
        QList<QVariantMap> rows = co_await FavoriteStickerService::instance().favoriteStickers();
        if (!self) co_return;
        self->_stickers = std::move(rows);
        self->_loading = false;
        emit self->changed();
    }(self), QStringLiteral("FavoriteStickerGrid.read"));
}

// Runs in two steps, preparing and then uploading. The progress ends after the first step, before
// any message, so the upload goes on without the dialog. On success the reload finds the new row,
// which the upload has already put in the table.
QCoro::Task<> FavoriteStickerGridController::addPickedImage(QString path) {
    QPointer<FavoriteStickerGridController> self(this);
    if (!QFileInfo(path).isFile()) {
        emit toastRequested(QStringLiteral("无法读取所选图片"), true);
        co_return;
    }
    emit processingChanged(true);
    const std::optional<QString> prepared = co_await FavoriteStickerService::instance().prepareStickerFile(path);
    if (!self) co_return;
    emit processingChanged(false);
    if (!prepared) {
        emit toastRequested(QStringLiteral("处理图片失败"), true);
        co_return;
    }
    const StickerAddResult added = co_await FavoriteStickerService::instance().uploadFavoriteSticker(*prepared);
    if (!self) co_return;
    if (!added.row) {
        emit toastRequested(added.error.isEmpty() ? QStringLiteral("添加表情失败，请重试") : added.error, true);
        co_return;
    }
    emit toastRequested(QStringLiteral("已添加至收藏表情"), false);
    loadStickers();
}

QCoro::Task<> FavoriteStickerGridController::remove(QVariantMap row) {
    QPointer<FavoriteStickerGridController> self(this);
    const QString id = row.value(QStringLiteral("id")).toString();
    const StickerRemoveResult removed = co_await FavoriteStickerService::instance().removeFavoriteSticker(id);
    if (!self) co_return;
    // The shown list changes through the reload alone; after a failure it stays as it was.
    if (removed.removed) {
        loadStickers();
    } else {
        emit toastRequested(removed.error.isEmpty() ? QStringLiteral("移除表情失败") : removed.error, true);
    }
}

}  // namespace vontu
