#pragma once

#include <QListView>
#include <QPointer>
#include <QVariantMap>

class QAbstractButton;

namespace vontu {

class AvatarPixmapCache;
class ConversationListModel;
class ConversationTileDelegate;

// The list of the chats page over ConversationListModel: uniform rows painted by
// ConversationTileDelegate. A tap, Enter or the row's default accessible action opens the
// conversation. Dragging a row to the left, Left or the Menu key shows its action pane (置顶 /
// 取消置顶, 免打扰 / 取消免打扰, 删除; a channel only 删除), whose actions are also the row's
// accessible actions; the pane belongs to the conversation's id and closes when the list scrolls,
// on Escape or Right, and when one of its actions is pressed.
class ChatListView final : public QListView {
    Q_OBJECT
public:
    explicit ChatListView(ConversationListModel* model, QWidget* parent = nullptr);
    ~ChatListView() override;

    ConversationListModel* conversations() const { return _model; }
    void setSelectedId(const QString& id);
    // Opens the action pane of the row (the current row when -1); closes any other one.
    void openActions(int row = -1);
    void closeActions();
    // The id whose pane is open, "" when none is.
    QString actionsId() const { return _actionsId; }
    QList<QAbstractButton*> actionButtons() const;
    // The labels of the row's actions, pin, mute and delete (channels: delete only).
    static QStringList actionLabelsOf(const QVariantMap& map);

signals:
    void openRequested(const QVariantMap& conversation);
    void pinRequested(const QString& id);
    void muteRequested(const QString& id);
    void deleteRequested(const QVariantMap& conversation);
    // The loading row was drawn: the next page may be asked for.
    void loadMoreRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void runAction(const QModelIndex& index, const QString& label);
    void placeActions();
    QVariantMap mapAt(const QModelIndex& index) const;

    ConversationListModel* _model;
    AvatarPixmapCache* _avatars;
    ConversationTileDelegate* _delegate;
    QWidget* _pane;
    QString _actionsId;
    QPoint _pressAt;
    int _pressRow = -1;
    bool _swiped = false;
    bool _loadMorePosted = false;
};

}  // namespace vontu
