#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

namespace vontu {

// The avatars of the chats list, loaded once per address through the shared image loader and
// kept as circles of the row's size; rows ask again on every paint and are repainted when their
// picture arrives. Without a loader every avatar shows initials.
class AvatarPixmapCache final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    enum class State { none, loading, loaded, failed };
    // The state of the address; starts a load on first sight.
    State stateOf(const QString& address, int size);
    QImage imageOf(const QString& address) const { return _images.value(address); }

signals:
    void loaded(const QString& address);

private:
    static QCoro::Task<> load(QPointer<AvatarPixmapCache> self, QString address, int size);

    QHash<QString, QImage> _images;
    QSet<QString> _loading;
    QSet<QString> _failed;
};

// Paints one conversation row (avatar, title, pin mark, time, preview with its marked parts,
// unread pill or muted marks, divider) and the loading row below the list. Uniform rows: nothing
// is measured per row.
class ConversationTileDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ConversationTileDelegate(AvatarPixmapCache* avatars, QObject* parent = nullptr);

    void setSelectedId(const QString& id) { _selectedId = id; }
    QString selectedId() const { return _selectedId; }
    void setPressedRow(int row) { _pressedRow = row; }

    static int rowHeight();
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintLoading(QPainter* painter, const QRect& rect) const;

    QPointer<AvatarPixmapCache> _avatars;
    QString _selectedId;
    int _pressedRow = -1;
};

}  // namespace vontu
