#pragma once

#include "message_views/message_content_readers.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

#include <vector>

namespace vontu {

// The gallery's strip as a model: one row per item. A row's picture is loaded and decoded (at
// thumbnail size, from the thumbnail variant) only when a view asks for it, which a list view does
// for the rows it draws, so paging a long gallery never decodes what is off screen. The pictures
// kept are bounded in bytes, the least recently drawn going first (asked again, they come back
// from the shared decoded pictures or decode again), so a long paging holds no more of them than
// a screenful or two.
class GalleryThumbnailModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PictureRole = Qt::UserRole + 1, FailedRole, KindRole, CurrentRole };
    GalleryThumbnailModel(std::vector<GalleryMediaItem> items, QSet<QString> ownFileIds, int edgePixels,
                          QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setCurrent(int row);
    int current() const { return _current; }
    static constexpr qint64 kKeptBytes = 16LL * 1024 * 1024;

    // Rows whose pictures were ever asked for.
    int requestedCount() const { return static_cast<int>(_requested.size()); }
    // Bytes of the pictures kept.
    qint64 keptBytes() const { return _pictures.totalCost(); }

private:
    void _request(int row) const;
    static QCoro::Task<> _load(QPointer<GalleryThumbnailModel> self, int row);

    std::vector<GalleryMediaItem> _items;
    QSet<QString> _ownFileIds;
    int _edge;
    int _current = -1;
    mutable QSet<int> _requested;
    mutable QSet<int> _loading;
    mutable QCache<int, QImage> _pictures;
    QSet<int> _failed;
};

// Draws a thumbnail: the picture cropped to fill a rounded square, a blue frame round the current
// one, a play mark on videos and a live mark on live photos; a dark square with a photo symbol
// when the picture failed.
class GalleryThumbnailDelegate final : public QStyledItemDelegate {
public:
    GalleryThumbnailDelegate(int edge, int gap, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int _edge;
    int _gap;
};

}  // namespace vontu
