/*
 * Feeds a strip of thumbnails and paints its tiles. Painting drives the loading: the delegate asks
 * for PictureRole, the model answers with an empty image and starts a coroutine, and dataChanged
 * later makes the view paint the tile again. The coroutine finds a local file by decryption,
 * download or a permitted local path, then has it decoded to the tile's size. A row is either
 * loading, kept, failed or not held, and those sets decide whether a new load may start.
 */
#include "media/gallery_thumbnails.h"

#include "media/decoded_picture_cache.h"
#include "media/encrypted_image.h"
#include "media/media_download_service.h"
#include "media/media_source_gate.h"
#include "media/message_content.h"
#include "media/picture_cache.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {

// Travels through KindRole as an int, so the model and the delegate must cast the same
// enumerators.
enum class ThumbKind { picture, video, live };

}  // namespace

GalleryThumbnailModel::GalleryThumbnailModel(std::vector<GalleryMediaItem> items, QSet<QString> ownFileIds,
                                             int edgePixels, QObject* parent)
    : QAbstractListModel(parent), _items(std::move(items)), _ownFileIds(std::move(ownFileIds)), _edge(edgePixels) {
    // The cost of an entry is its size in bytes, so the limit is a byte budget and not a count. A
    // 120 x 120 picture at 4 bytes a pixel costs 57,600, so about 290 of them fit in 16 MiB.
    _pictures.setMaxCost(kKeptBytes);
}

int GalleryThumbnailModel::rowCount(const QModelIndex& parent) const {
    // A list has no children, so a valid parent must answer 0.
    return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

QVariant GalleryThumbnailModel::data(const QModelIndex& index, int role) const {
    const int row = index.row();
    // An invalid index has row -1 and ends here, before _items is read.
    if (row < 0 || row >= rowCount()) return {};
    const GalleryMediaItem& item = _items[row];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QStringLiteral("%1 %2").arg(item.isVideo ? QStringLiteral("视频") : item.isLivePhoto ? QStringLiteral("实况照片")
                                                                                                  : QStringLiteral("图片"))
            .arg(row + 1);
    case PictureRole:
        // Looking the picture up also marks it as recently used, which keeps drawn rows from being
        // evicted first.
        if (const QImage* picture = _pictures.object(row)) return QVariant::fromValue(*picture);
        // Nothing waits for the load: the caller gets an empty image now and asks again after
        // dataChanged.
        _request(row);
        return QVariant::fromValue(QImage());
    case FailedRole: return _failed.contains(row);
    case KindRole:
        return static_cast<int>(item.isVideo ? ThumbKind::video : item.isLivePhoto ? ThumbKind::live : ThumbKind::picture);
    case CurrentRole: return row == _current;
    default: return {};
    }
}

// The new row is stored even when it is out of range, and -1 marks no row as current. Both the old
// and the new row are announced, each only if it exists, so that the old frame is cleared as well.
void GalleryThumbnailModel::setCurrent(int row) {
    const int old = _current;
    _current = row;
    if (old >= 0 && old < rowCount()) emit dataChanged(index(old), index(old), {CurrentRole});
    if (row >= 0 && row < rowCount()) emit dataChanged(index(row), index(row), {CurrentRole});
}

void GalleryThumbnailModel::_request(int row) const {
    // A failed row is not tried again by this model. An evicted one is in none of the three sets,
    // so it loads anew.
    if (_loading.contains(row) || _failed.contains(row) || _pictures.contains(row)) return;
    _requested.insert(row);
    // Must come before _load, which runs at once up to its first suspension and removes the mark
    // when it ends.
    _loading.insert(row);
    // data() is const, but a finished load changes _failed and emits a signal, which needs the
    // non-const model.
    _load(QPointer<GalleryThumbnailModel>(const_cast<GalleryThumbnailModel*>(this)), row);
}

// Static with a guarded pointer because the model can be destroyed while a download or decode is
// awaited. What is needed after a suspension is copied first, and self is checked before it is
// used again.
QCoro::Task<> GalleryThumbnailModel::_load(QPointer<GalleryThumbnailModel> self, int row) {
    const GalleryMediaItem item = self->_items[row];
    const int edge = self->_edge;
    std::optional<QString> path;
    if (item.encrypted) {
        QVariantMap payload{{QStringLiteral("url"), item.url}, {QStringLiteral("encrypted"), *item.encrypted}};
        if (item.thumbnailUrl) payload.insert(QStringLiteral("thumbnailUrl"), *item.thumbnailUrl);
        // A picture without a thumbnail blob is drawn from its full one.
        const bool thumbnailBlob = item.isVideo || decryptsThumbnailBlob(payload, true);
        path = co_await MediaDownloadService::instance().downloadDecrypted(*item.encrypted,
                                                                           encryptedImageExtension(payload, thumbnailBlob), thumbnailBlob);
    } else {
        // Without a thumbnail address the full one is loaded.
        const QString address = item.thumbnailUrl.value_or(item.url);
        // A media-proxy address yields no source, so path stays empty and the row ends as failed.
        // The item's id decides whether its address may name a local file.
        const auto source =
            isMediaProxyUrl(address) ? std::nullopt : checkedMediaSource(address, self->_ownFileIds.contains(item.id));
        if (source && source->isNetwork()) {
            path = co_await PictureCache::desktopImageCacheManager().files().getFile(address);
        } else if (source) {
            path = source->location;
        }
    }
    if (!self) co_return;
    QImage picture;
    if (path) {
        picture = (co_await DecodedPictureCache::shared().picture(*path, QSize(edge, edge), PictureFit::cover)).image;
        if (!self) co_return;
    }
    self->_loading.remove(row);
    // A missing path and a file that doesn't decode both arrive here as a null picture.
    if (picture.isNull()) {
        self->_failed.insert(row);
    } else {
        // The cache owns the new QImage and may evict older pictures to make room for its bytes.
        self->_pictures.insert(row, new QImage(picture), picture.sizeInBytes());
    }
    const QModelIndex at = self->index(row);
    emit self->dataChanged(at, at, {PictureRole, FailedRole});
}

GalleryThumbnailDelegate::GalleryThumbnailDelegate(int edge, int gap, QObject* parent)
    : QStyledItemDelegate(parent), _edge(edge), _gap(gap) {}

QSize GalleryThumbnailDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The gap is part of the item's width, while paint() draws just the square at its left: edge
    // 72 and gap 8 give an 80 x 72 item.
    return QSize(_edge + _gap, _edge);
}

void GalleryThumbnailDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The inset of 1 leaves room for the outer half of the 2 wide frame of the current tile.
    const QRectF box(option.rect.left() + 1, option.rect.top() + 1, _edge - 2, _edge - 2);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    const QImage picture = index.data(GalleryThumbnailModel::PictureRole).value<QImage>();
    if (!picture.isNull()) {
        p->setClipPath(clip);
        // Scales until both sides cover the box: a 200 x 100 picture in a 70 x 70 box becomes 140
        // x 70, centred, with 35 clipped off at the left and right.
        const QSizeF drawn = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p->drawImage(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), picture);
        p->setClipping(false);
    } else {
        // The two fills tell a failed tile from one still loading.
        p->fillPath(clip, index.data(GalleryThumbnailModel::FailedRole).toBool() ? AppColors::viewerPlaceholder()
                                                                                 : AppColors::imagePlaceholder());
        // A video's own mark stands alone on its tile; the picture symbol is for pictures.
        if (index.data(GalleryThumbnailModel::FailedRole).toBool() &&
            index.data(GalleryThumbnailModel::KindRole).toInt() != static_cast<int>(ThumbKind::video)) {
            const QPixmap symbol = AppIcons::pixmap(AppIcon::photo, 28, AppColors::white(), p->device()->devicePixelRatioF());
            p->drawPixmap(QPointF(box.center().x() - 14, box.center().y() - 14), symbol);
        }
    }
    const int kind = index.data(GalleryThumbnailModel::KindRole).toInt();
    if (kind == static_cast<int>(ThumbKind::video)) {
        QColor shade = AppColors::black();
        shade.setAlphaF(0.45);
        p->setPen(Qt::NoPen);
        p->setBrush(shade);
        p->drawEllipse(box.center(), 14, 14);
        QPainterPath triangle;
        triangle.moveTo(box.center() + QPointF(-4, -7));
        triangle.lineTo(box.center() + QPointF(7, 0));
        triangle.lineTo(box.center() + QPointF(-4, 7));
        triangle.closeSubpath();
        p->fillPath(triangle, AppColors::white());
    } else if (kind == static_cast<int>(ThumbKind::live)) {
        p->setPen(QPen(AppColors::white(), 1.2));
        p->setBrush(Qt::NoBrush);
        const QPointF c = box.topLeft() + QPointF(12, 12);
        p->drawEllipse(c, 6, 6);
        p->drawEllipse(c, 3, 3);
    }
    const bool current = index.data(GalleryThumbnailModel::CurrentRole).toBool();
    p->setBrush(Qt::NoBrush);
    p->setPen(current ? QPen(AppColors::primary(), 2) : QPen(AppColors::divider(), 0.5));
    // Drawn last so that the picture and the marks can't cover the frame.
    p->drawRoundedRect(box, 8, 8);
    p->restore();
}

}  // namespace vontu
