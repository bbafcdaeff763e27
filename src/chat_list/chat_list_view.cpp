/*
 * Turns mouse, keyboard and accessibility input on the conversation rows into signals; it changes
 * no conversation itself. A tap, Enter, a pane button and an accessible action meet in runAction,
 * which closes the pane and emits the signal that fits the label. The pane is a single child
 * widget of the viewport that openActions fills with fresh buttons and closeActions empties.
 * _actionsId ties it to a conversation, so that model changes can move, rebuild or close it. The
 * label texts double as command names between actionLabelsOf, lookOf and runAction. Painting the
 * loading row is what asks for more rows.
 */
#include "chat_list/chat_list_view.h"

#include "chat_list/conversation_list_model.h"
#include "chat_list/conversation_tile_delegate.h"
#include "chat_list/conversation_tile_text.h"
#include "shell/accessible_item_view.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAccessibleActionInterface>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

namespace vontu {

namespace {

const QString kOpen = QStringLiteral("打开");
// A drag further left than this opens the pane; shorter moves are taps.
constexpr int kSwipeThreshold = 24;

struct ActionLook {
    QString label;
    AppIcon icon;
    QColor background;
    QColor foreground;
};

// Matches on the exact label text, so a label reworded in actionLabelsOf must be reworded here and
// in runAction too. Whatever matches none of the four gets the delete look.
ActionLook lookOf(const QString& label) {
    if (label == QStringLiteral("置顶")) return {label, AppIcon::pin, QColor(0xF6, 0xF8, 0xFA), AppColors::textPrimary()};
    if (label == QStringLiteral("取消置顶")) return {label, AppIcon::unpin, QColor(0xF6, 0xF8, 0xFA), AppColors::textPrimary()};
    if (label == QStringLiteral("免打扰")) return {label, AppIcon::mute, QColor(0xFF, 0xB3, 0x00), Qt::white};
    if (label == QStringLiteral("取消免打扰")) return {label, AppIcon::bell, QColor(0xFF, 0xB3, 0x00), Qt::white};
    return {label, AppIcon::trash, AppColors::danger(), Qt::white};
}

// One action of the pane: icon above label on its colour, square corners.
class ActionButton final : public QAbstractButton {
public:
    ActionButton(const ActionLook& look, QWidget* parent) : QAbstractButton(parent), _look(look) {
        setText(look.label);
        setAccessibleName(look.label);
        // Tab reaches the button but a click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {64, ConversationTileDelegate::rowHeight()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), isDown() ? _look.background.darker(108) : _look.background);
        const double icon = scaledWidth(20);
        const QFont font = AppTextStyles::regular11().font;
        const double textHeight = QFontMetricsF(font).height();
        // Centres icon, gap and text as one block: the height left over is split equally above and
        // below it.
        const double top = (height() - icon - scaledHeight(4) - textHeight) / 2;
        painter.drawPixmap(QPointF((width() - icon) / 2, top), AppIcons::pixmap(_look.icon, icon, _look.foreground, devicePixelRatioF()));
        painter.setFont(font);
        painter.setPen(_look.foreground);
        painter.drawText(QRectF(0, top + icon + scaledHeight(4), width(), textHeight), Qt::AlignHCenter | Qt::AlignTop, text());
        if (hasFocus()) {
            painter.setPen(QPen(_look.foreground, 1, Qt::DotLine));
            // drawRect paints one pixel beyond the rectangle's width and height, hence -3 against
            // 2: in a button 64 wide the dots run from pixel 2 to pixel 61, two pixels clear on
            // both sides.
            painter.drawRect(rect().adjusted(2, 2, -3, -3));
        }
    }

private:
    ActionLook _look;
};

}  // namespace

// The order here is the order of the buttons in the pane and of the accessible actions. A pinned
// conversation that is not muted gives 取消置顶, 免打扰, 删除.
QStringList ChatListView::actionLabelsOf(const QVariantMap& map) {
    if (tiletext::isChannel(map)) return {QStringLiteral("删除")};
    return {tiletext::pinnedForAction(map) ? QStringLiteral("取消置顶") : QStringLiteral("置顶"),
            tiletext::isMuted(map) ? QStringLiteral("取消免打扰") : QStringLiteral("免打扰"), QStringLiteral("删除")};
}

ChatListView::ChatListView(ConversationListModel* model, QWidget* parent)
    : QListView(parent), _model(model), _avatars(new AvatarPixmapCache(this)), _delegate(new ConversationTileDelegate(_avatars, this)),
      _pane(new QWidget(viewport())) {
    setModel(model);
    setItemDelegate(_delegate);
    setAccessibleName(QStringLiteral("会话列表"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view measures one row and takes its size for the others, so the loading row has to be as
    // high as a conversation row.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(p);
    // As a child of the viewport the pane shares the coordinates of visualRect, which placeActions
    // relies on.
    _pane->hide();
    auto* paneRow = new QHBoxLayout(_pane);
    paneRow->setContentsMargins(0, 0, 0, 0);
    paneRow->setSpacing(0);

    exposeItems(this, {{},
                       {},
                       [](const QModelIndex& index) {
                           // The loading row stands for no conversation and offers no action;
                           // runAction refuses it as well.
                           if (index.data(ConversationListModel::LoadingRowRole).toBool()) return QStringList{};
                           QStringList actions{QAccessibleActionInterface::pressAction()};
                           actions << actionLabelsOf(index.data(ConversationListModel::MapRole).toMap());
                           return actions;
                       },
                       [this](const QModelIndex& index, const QString& action) { runAction(index, action); }});

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatListView::closeActions);
    connect(_avatars, &AvatarPixmapCache::loaded, viewport(), qOverload<>(&QWidget::update));
    // Connected after setModel, so the view's own slots for these signals run before this one
    // measures the row.
    auto follow = [this] {
        // The pane belongs to its conversation: it follows the row, and goes when the row does.
        if (_actionsId.isEmpty()) return;
        if (_model->rowOf(_actionsId) < 0) closeActions();
        else placeActions();
    };
    connect(model, &QAbstractItemModel::rowsMoved, this, follow);
    connect(model, &QAbstractItemModel::rowsRemoved, this, follow);
    connect(model, &QAbstractItemModel::rowsInserted, this, follow);
    connect(model, &QAbstractItemModel::layoutChanged, this, follow);
    connect(model, &QAbstractItemModel::modelReset, this, follow);
    connect(model, &QAbstractItemModel::dataChanged, this, [this, follow](const QModelIndex& from, const QModelIndex& to) {
        if (!_actionsId.isEmpty()) {
            const int row = _model->rowOf(_actionsId);
            if (row >= from.row() && row <= to.row()) {
                // New labels (置顶 became 取消置顶): build the pane again.
                const QString id = _actionsId;
                // closeActions clears _actionsId, which is why the id is copied first and the row
                // looked up from the copy.
                closeActions();
                openActions(_model->rowOf(id));
                return;
            }
        }
        follow();
    });
}

ChatListView::~ChatListView() = default;

QVariantMap ChatListView::mapAt(const QModelIndex& index) const {
    return index.data(ConversationListModel::MapRole).toMap();
}

// An id without a row still goes to the delegate, while the current row stays as it was.
void ChatListView::setSelectedId(const QString& id) {
    _delegate->setSelectedId(id);
    const int row = _model->rowOf(id);
    if (row >= 0) setCurrentIndex(_model->index(row));
    viewport()->update();
}

QList<QAbstractButton*> ChatListView::actionButtons() const {
    return _pane->isVisible() ? _pane->findChildren<QAbstractButton*>() : QList<QAbstractButton*>{};
}

void ChatListView::openActions(int row) {
    if (row < 0) row = currentIndex().row();
    // The loading row sits at conversationCount, so it is refused here. A refused call returns
    // before closeActions and leaves an open pane alone.
    if (row < 0 || row >= _model->conversationCount()) return;
    const QVariantMap map = _model->mapAt(row);
    closeActions();
    _actionsId = _model->data(_model->index(row), ConversationListModel::IdRole).toString();
    if (_actionsId.isEmpty()) _actionsId = QStringLiteral("#") + QString::number(row);
    auto* layout = static_cast<QHBoxLayout*>(_pane->layout());
    for (const QString& label : actionLabelsOf(map)) {
        auto* button = new ActionButton(lookOf(label), _pane);
        // The same stretch for each button shares the pane's width equally.
        layout->addWidget(button, 1);
        // The row is looked up by id at the click, not remembered from the opening, because rows
        // may have moved in between.
        connect(button, &QAbstractButton::clicked, this, [this, label] {
            const int at = _model->rowOf(_actionsId);
            runAction(_model->index(at), label);
        });
    }
    placeActions();
    _pane->show();
    _pane->raise();
    if (auto* first = _pane->findChild<QAbstractButton*>()) first->setFocus(Qt::OtherFocusReason);
}

void ChatListView::closeActions() {
    if (_actionsId.isEmpty() && !_pane->isVisible()) return;
    // Read before the pane is hidden, since hiding a widget takes the focus away from its
    // children.
    const bool hadFocus = _pane->isAncestorOf(QApplication::focusWidget());
    _actionsId.clear();
    _pane->hide();
    // This may run inside the clicked signal of one of these buttons, by way of runAction, so they
    // are deleted only once control is back in the event loop. Taking them out of the layout at
    // once keeps them from sharing the width with the next pane's buttons.
    for (QAbstractButton* button : _pane->findChildren<QAbstractButton*>()) button->deleteLater();
    for (QAbstractButton* button : _pane->findChildren<QAbstractButton*>()) _pane->layout()->removeWidget(button);
    if (hadFocus) setFocus(Qt::OtherFocusReason);
}

void ChatListView::placeActions() {
    const int row = _actionsId.startsWith(QLatin1Char('#')) ? _actionsId.mid(1).toInt() : _model->rowOf(_actionsId);
    if (row < 0) return;
    const QRect rowRect = visualRect(_model->index(row));
    // One button takes about the same width either way, as 0.72 is three times 0.24. In a row 390
    // wide starting at 0, three actions get 280 and the pane starts at 110; a channel's single
    // action gets 93 and starts at 297.
    const double share = tiletext::isChannel(_model->mapAt(row)) ? 0.24 : 0.72;
    const int width = static_cast<int>(rowRect.width() * share);
    _pane->setGeometry(rowRect.right() + 1 - width, rowRect.top(), width, rowRect.height());
}

// The map and id are copied before anything is closed or emitted, as a slot may change the model
// and leave the index stale. The label can be a reference into the pressed button's own
// connection; it stays valid through closeActions because the buttons are deleted later. An
// unknown label closes the pane and emits nothing.
void ChatListView::runAction(const QModelIndex& index, const QString& label) {
    if (!index.isValid() || index.data(ConversationListModel::LoadingRowRole).toBool()) return;
    const QVariantMap map = mapAt(index);
    const QString id = index.data(ConversationListModel::IdRole).toString();
    closeActions();
    if (label == QAccessibleActionInterface::pressAction() || label == kOpen) emit openRequested(map);
    else if (label == QStringLiteral("置顶") || label == QStringLiteral("取消置顶")) emit pinRequested(id);
    else if (label == QStringLiteral("免打扰") || label == QStringLiteral("取消免打扰")) emit muteRequested(id);
    else if (label == QStringLiteral("删除")) emit deleteRequested(map);
}

void ChatListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (currentIndex().isValid()) {
            runAction(currentIndex(), QAccessibleActionInterface::pressAction());
            return;
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Menu:
        // The key is consumed even when there is no row to open the pane for.
        openActions();
        return;
    case Qt::Key_Right:
        closeActions();
        return;
    case Qt::Key_Escape:
        // With a pane open, Escape is used up by closing it; the next Escape is the one passed on.
        if (!_actionsId.isEmpty()) {
            closeActions();
            return;
        }
        // Left unhandled: the layout above may close a detail page.
        event->ignore();
        return;
    default: break;
    }
    QListView::keyPressEvent(event);
}

void ChatListView::mousePressEvent(QMouseEvent* event) {
    _pressAt = event->position().toPoint();
    // Is -1 when the press hits no row, which rules out both a swipe and a tap for this press.
    _pressRow = indexAt(_pressAt).row();
    _swiped = false;
    _delegate->setPressedRow(_pressRow);
    viewport()->update();
    if (!_actionsId.isEmpty()) closeActions();
    QListView::mousePressEvent(event);
}

void ChatListView::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking also sends moves with no button held, so the button is checked. _swiped lets
    // one press open the pane once.
    if ((event->buttons() & Qt::LeftButton) && _pressRow >= 0 && !_swiped) {
        const QPoint delta = event->position().toPoint() - _pressAt;
        // The drag must be more sideways than vertical. From (200, 50) to (170, 60) is -30 by 10
        // and opens the pane; exactly -24, or -30 by 40, does not.
        if (delta.x() < -kSwipeThreshold && std::abs(delta.x()) > std::abs(delta.y())) {
            _swiped = true;
            openActions(_pressRow);
            return;
        }
    }
    QListView::mouseMoveEvent(event);
}

void ChatListView::mouseReleaseEvent(QMouseEvent* event) {
    const int row = _pressRow;
    _pressRow = -1;
    _delegate->setPressedRow(-1);
    viewport()->update();
    QListView::mouseReleaseEvent(event);
    // The release that ends a swipe must not open the conversation whose pane it has just shown.
    if (_swiped || event->button() != Qt::LeftButton) return;
    const QModelIndex at = indexAt(event->position().toPoint());
    // A press on row 3 released on row 4 does nothing; a tap needs both on the same row.
    if (at.isValid() && at.row() == row) runAction(at, QAccessibleActionInterface::pressAction());
}

void ChatListView::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    viewport()->update();
}

void ChatListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // _loadMorePosted holds repaints back to one waiting request, however often the loading row is
    // drawn.
    if (!_model->hasMore() || _loadMorePosted) return;
    const QModelIndex loading = _model->index(_model->conversationCount());
    if (!visualRect(loading).intersects(viewport()->rect())) return;
    _loadMorePosted = true;
    // Emitted from the event loop, not during painting, because a slot may add rows to the model
    // being drawn. The flag is cleared first, so a later paint can ask again while hasMore still
    // holds.
    QTimer::singleShot(0, this, [this] {
        _loadMorePosted = false;
        emit loadMoreRequested();
    });
}

void ChatListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The pane's width and position derive from the row's, which changes with the view's width.
    placeActions();
}

}  // namespace vontu
