/*
 * Shows the contacts as one flat list: a row for the page's entry widgets, then letter headers
 * with their contacts, or a loading row. The model flattens ContactGroups into rows, the delegate
 * sizes and paints them by kind, and the view adds scrolling, a sticky header and input. The entry
 * widgets are real children of the viewport, so they must be moved whenever the first row moves.
 * Press, move, release and the long-press timer share the press position and together decide
 * between opening a contact and asking for its menu.
 */
#include "contacts/contact_list_view.h"

#include "contacts/contact_picture.h"
#include "contacts/contact_style.h"
#include "net/api_helpers.h"
#include "platform/clock.h"
#include "shell/accessible_item_view.h"
#include "shell/activity_indicator.h"
#include "shell/app_spacing.h"
#include "shell/clock_animation.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace vontu {

namespace {

// Design units.
constexpr double kContactListAvatar = 72;
// Applied above and below the text of a contact row.
constexpr double kContactListRowPadding = 28;
constexpr double kSectionHeader = 28;
constexpr double kSectionFont = 24;
constexpr int kClickSlop = 6;  // logical pixels a press may move and still be a tap

}  // namespace

// ---- Model ---------------------------------------------------------------------------------------

ContactListModel::ContactListModel(QObject* parent) : QAbstractListModel(parent) {
    // Row 0 exists from the start and is never removed, which is why the searches below begin at
    // row 1.
    _rows.append({Kind::headerBlock, {}, -1});
}

void ContactListModel::setContacts(const ContactGroups& groups, bool loading) {
    // The first row stays: the widgets standing in it are the page's entries.
    if (_rows.size() > 1) {
        // Row numbers are inclusive: with five rows in all, 1 to 4 are removed. Rows and contacts
        // are cleared inside the same bracket, because contact rows hold positions in _contacts.
        beginRemoveRows({}, 1, static_cast<int>(_rows.size()) - 1);
        _rows.resize(1);
        _contacts.clear();
        endRemoveRows();
    }
    // The new rows are collected aside, because beginInsertRows needs their number before the
    // model itself changes.
    QList<Row> rows;
    QList<IndexedContact> contacts;
    if (loading) {
        rows.append({Kind::loading, {}, -1});
    } else {
        contacts.reserve(groups.size());
        for (const QString& key : groups.sectionKeys()) {
            rows.append({Kind::section, key, -1});
            for (const IndexedContact& c : groups.bucket(key)) {
                // Each contact row stores its position in _contacts. With two contacts under A and
                // one under "#", the rows are entries, A, 0, 1, "#", 2.
                rows.append({Kind::contact, key, static_cast<int>(contacts.size())});
                contacts.append(c);
            }
        }
    }
    // Without contacts just the entries row stays. An insert of zero rows would announce a last
    // row before the first.
    if (rows.isEmpty()) return;
    // The first row is already taken, so n new rows occupy 1 to n.
    beginInsertRows({}, 1, static_cast<int>(rows.size()));
    _rows.append(rows);
    _contacts = std::move(contacts);
    endInsertRows();
}

void ContactListModel::setSelectedContactId(const std::optional<QString>& id) {
    if (id == _selected) return;
    const std::optional<QString> before = _selected;
    // Stored before the signals go out, since a view may read SelectedRole while handling them.
    // The id need not be in the list: setContacts leaves it alone, so the mark shows up once a
    // contact with that id is listed.
    _selected = id;
    // Both the row losing the mark and the row gaining it need a repaint.
    for (const auto& changed : {before, id}) {
        if (!changed) continue;
        if (const auto row = rowOfContact(*changed)) emit dataChanged(index(*row), index(*row), {SelectedRole});
    }
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& row = _rows.at(index.row());
    switch (role) {
    case KindRole: return static_cast<int>(row.kind);
    case SectionKeyRole: return row.key;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Rows of other kinds carry -1 as their contact position, so the kind has to be checked
        // before _contacts is read.
        if (row.kind == Kind::contact) return _contacts.at(row.contact).displayName();
        if (row.kind == Kind::section) return row.key;
        if (row.kind == Kind::loading) return QStringLiteral("加载中");
        return QStringLiteral("新的朋友、群聊、频道");
    // Other rows give an invalid value, which toMap() turns into an empty map. The view uses that
    // emptiness to tell that no contact was hit.
    case ContactRole: return row.kind == Kind::contact ? QVariant(_contacts.at(row.contact).contact) : QVariant();
    case ContactIdRole: return row.kind == Kind::contact ? QVariant(_contacts.at(row.contact).id()) : QVariant();
    case SelectedRole: return row.kind == Kind::contact && _selected && *_selected == _contacts.at(row.contact).id();
    default: return {};
    }
}

ContactListModel::Kind ContactListModel::kindAt(int row) const {
    // A row out of range reads as the entries row, so callers must check the range themselves if
    // the difference matters.
    return row >= 0 && row < _rows.size() ? _rows.at(row).kind : Kind::headerBlock;
}

std::optional<int> ContactListModel::sectionRow(const QString& key) const {
    for (int i = 1; i < _rows.size(); ++i)
        if (_rows.at(i).kind == Kind::section && _rows.at(i).key == key) return i;
    return std::nullopt;
}

QString ContactListModel::sectionOf(int row) const {
    // Contact rows carry the key of their section, so any row inside a section answers directly.
    // The entries and loading rows give an empty key.
    return row >= 0 && row < _rows.size() ? _rows.at(row).key : QString();
}

const IndexedContact* ContactListModel::contactAt(int row) const {
    if (row < 0 || row >= _rows.size() || _rows.at(row).kind != Kind::contact) return nullptr;
    // Points into _contacts and is good until the next setContacts.
    return &_contacts.at(_rows.at(row).contact);
}

std::optional<int> ContactListModel::rowOfContact(const QString& id) const {
    for (int i = 1; i < _rows.size(); ++i)
        if (_rows.at(i).kind == Kind::contact && _contacts.at(_rows.at(i).contact).id() == id) return i;
    return std::nullopt;
}

// ---- Delegate ------------------------------------------------------------------------------------

ContactListDelegate::ContactListDelegate(ContactPictureStore* pictures, QObject* parent)
    : QStyledItemDelegate(parent), _pictures(pictures) {}

int ContactListDelegate::sectionHeaderHeight() {
    // At least one pixel, however small the scale is.
    return std::max(1, ph(kSectionHeader));
}

void ContactListDelegate::paintSectionHeader(QPainter* painter, const QRect& rect, const QString& key) {
    // The fill is opaque because the view paints this same header on top of rows that scroll
    // beneath it.
    painter->fillRect(rect, Qt::white);
    painter->setFont(ContactText::sized(kSectionFont, 600).font);
    painter->setPen(AppColors::textSecondary());
    painter->drawText(rect.adjusted(static_cast<int>(AppSpacing::lg()), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, key);
}

QSize ContactListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = static_cast<ContactListModel::Kind>(index.data(ContactListModel::KindRole).toInt());
    const int width = option.rect.width();
    switch (kind) {
    // Set by the view from the size hint of the entry widgets.
    case ContactListModel::Kind::headerBlock: return {width, _headerHeight};
    case ContactListModel::Kind::loading: return {width, ph(200)};
    case ContactListModel::Kind::section: return {width, sectionHeaderHeight()};
    case ContactListModel::Kind::contact: {
        // Text height, padding on both sides and one pixel for the divider. If the scale halves
        // design units, a font 20 high gives 20 + 28 + 1 = 49, against 36 + 4 = 40 for the avatar,
        // so the row is 49 high.
        const int text = QFontMetrics(ContactText::regular28().font).height() + 2 * ph(kContactListRowPadding) + 1;
        return {width, std::max(text, pw(kContactListAvatar) + ph(8))};
    }
    }
    return {width, 1};
}

void ContactListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = static_cast<ContactListModel::Kind>(index.data(ContactListModel::KindRole).toInt());
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case ContactListModel::Kind::headerBlock:
        // Nothing to paint: the entry widgets cover this row.
        break;
    case ContactListModel::Kind::loading: {
        // A still arc: the list is waiting for its first rows.
        const int d = pw(48);
        painter->setPen(QPen(AppColors::primary(), std::max(2, d / 10), Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree. The arc starts at twelve o'clock and runs 270
        // degrees clockwise, ending at nine o'clock.
        painter->drawArc(QRect(r.center().x() - d / 2, r.center().y() - d / 2, d, d), 90 * 16, -270 * 16);
        break;
    }
    case ContactListModel::Kind::section:
        paintSectionHeader(painter, r, index.data(ContactListModel::SectionKeyRole).toString());
        break;
    case ContactListModel::Kind::contact: {
        // White goes first because the tints over it are translucent. The selection tint takes
        // precedence over the hover tint, so the two do not add up.
        painter->fillRect(r, Qt::white);
        if (_highlight && index.data(ContactListModel::SelectedRole).toBool())
            painter->fillRect(r, AppColors::withOpacity(AppColors::primary(), 0.08));
        else if (option.state & QStyle::State_MouseOver)
            painter->fillRect(r, QColor(0, 0, 0, 6));
        const QVariantMap contact = index.data(ContactListModel::ContactRole).toMap();
        const double side = dw(kContactListAvatar);
        const QRectF avatar(r.left() + AppSpacing::lg(), r.top() + (r.height() - side) / 2, side, side);
        paintRowAvatar(*painter, avatar, _pictures->picture(contactAvatarAddress(contact)));
        const int left = static_cast<int>(avatar.right() + AppSpacing::md());
        const QFont font = ContactText::regular28().font;
        painter->setFont(font);
        painter->setPen(AppColors::textPrimary());
        // One pixel less in height keeps the text clear of the divider on the row's last line.
        const QRect text(left, r.top(), r.right() - left - static_cast<int>(AppSpacing::lg()), r.height() - 1);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        // QRect::right() is the last pixel inside, hence the + 1: from 60 to 319 the divider is
        // 260 wide and reaches the edge.
        painter->fillRect(QRect(left, r.bottom(), r.right() - left + 1, 1), ContactColors::divider());
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(AppColors::withOpacity(AppColors::primary(), 0.5), 1));
            // A one-pixel pen draws the outline one pixel wider and higher than the rectangle, so
            // it is shrunk to stay inside the row.
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        }
        break;
    }
    }
    painter->restore();
}

// ---- View ----------------------------------------------------------------------------------------

ContactListView::ContactListView(ContactListModel* model, QWidget* headerBlock, QWidget* parent)
    : QListView(parent), _model(model), _pictures(new ContactPictureStore(this)), _headerBlock(headerBlock),
      _jump(new ClockAnimation(kJumpMs, this)), _longPress(new Timer(this)) {
    _delegate = new ContactListDelegate(_pictures, this);
    setModel(model);
    // The entries standing in the first row, then the letter headers and the contacts; a
    // contact opens or shows its sheet.
    exposeItems(this, {{_headerBlock},
                       [](const QModelIndex& index) {
                           return index.data(ContactListModel::KindRole).toInt() != static_cast<int>(ContactListModel::Kind::headerBlock);
                       },
                       [](const QModelIndex& index) {
                           if (index.data(ContactListModel::KindRole).toInt() != static_cast<int>(ContactListModel::Kind::contact)) return QStringList{};
                           return QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()};
                       },
                       [this](const QModelIndex& index, const QString& action) {
                           // Rows that are not contacts yield an empty map and the action is
                           // ignored.
                           const QVariantMap contact = index.data(ContactListModel::ContactRole).toMap();
                           if (contact.isEmpty()) return;
                           if (action == QAccessibleActionInterface::pressAction()) emit contactActivated(contact);
                           else emit contactMenuRequested(contact);
                       }});
    setItemDelegate(_delegate);
    setAccessibleName(QStringLiteral("联系人列表"));
    setFrameShape(QFrame::NoFrame);
    // Qt's own selection is off. The marked contact comes from the model's SelectedRole instead.
    setSelectionMode(QAbstractItemView::NoSelection);
    // The scroll bar then counts in pixels, which offsetOfSection and the jump animation rely on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is merely hidden. Its value remains the scroll position that the code below reads
    // and sets.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    // Headers, contacts and the entries row differ in height, so each row has to be measured.
    setUniformItemSizes(false);
    fillBackground(viewport(), Qt::white);
    if (_headerBlock) {
        // As a child of the viewport, the block shares the coordinates visualRect returns.
        // setParent hides a widget, so show() has to follow it.
        _headerBlock->setParent(viewport());
        _headerBlock->show();
    }
    refreshHeaderBlock();
    connect(_pictures, &ContactPictureStore::changed, viewport(), qOverload<>(&QWidget::update));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ContactListView::placeHeaderBlock);
    // Queued, so the block is placed from the event loop, after the other receivers of the signal
    // have dealt with the new rows.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { QMetaObject::invokeMethod(this, &ContactListView::placeHeaderBlock, Qt::QueuedConnection); });

    // An ease-out curve: the jump starts fast and slows towards its target.
    _jump->setCurve(cubicCurve(0.0, 0.0, 0.58, 1.0));
    connect(_jump, &ClockAnimation::valueChanged, this, [this] {
        // From 200 to 1000 with a curved value of 0.25 the bar stands at 400.
        verticalScrollBar()->setValue(_jumpFrom + static_cast<int>(std::lround((_jumpTo - _jumpFrom) * _jump->curvedValue())));
    });
    _longPress->setSingleShot(true);
    _longPress->setInterval(kLongPressMs);
    connect(_longPress, &Timer::timeout, this, [this] {
        // Looks at where the press began. If that is no contact, nothing is emitted, and the
        // release does nothing either because the timer has already run out.
        const QVariantMap contact = contactAt(_pressAt);
        if (contact.isEmpty()) return;
        _longPressed = true;
        emit contactMenuRequested(contact);
    });
}

// To be called again when the size hint of the entries changes. The new height must reach the
// delegate before the layout runs, and the block is placed from the result.
void ContactListView::refreshHeaderBlock() {
    if (!_headerBlock) return;
    _delegate->setHeaderBlockHeight(_headerBlock->sizeHint().height());
    // The first row's height follows the entries.
    doItemsLayout();
    placeHeaderBlock();
}

void ContactListView::placeHeaderBlock() {
    if (!_headerBlock) return;
    // The rectangle is relative to the viewport and moves with scrolling: scrolled by 50, the
    // block sits at -50 and slides out with its row.
    const QRect first = visualRect(_model->index(0));
    _headerBlock->setGeometry(0, first.top(), viewport()->width(), _headerBlock->sizeHint().height());
}

void ContactListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    placeHeaderBlock();
}

int ContactListView::offsetOfSection(const QString& key) const {
    QScrollBar* bar = verticalScrollBar();
    const std::optional<int> row = _model->sectionRow(key);
    // A letter without contacts goes as far as the list goes.
    if (!row) return bar->maximum();
    // visualRect is relative to what is visible, so adding the scroll value gives the place in the
    // whole list: a top of -120 at scroll 500 means 380. The clamp covers sections near the end
    // that cannot be brought up to the top edge.
    const int top = visualRect(_model->index(*row)).top() + bar->value();
    return std::clamp(top, 0, bar->maximum());
}

void ContactListView::scrollToSection(const QString& key) {
    // A running jump is stopped first so that the new one starts from where the list stands now.
    // Both ends are set before setValue, because the valueChanged handler computes the position
    // from them.
    _jump->stop();
    _jumpFrom = verticalScrollBar()->value();
    _jumpTo = offsetOfSection(key);
    _jump->setValue(0.0);
    _jump->forward();
}

QString ContactListView::stickyKey() const {
    // The row under the viewport's top edge decides. The key is empty while that is the entries or
    // loading row.
    const QModelIndex top = indexAt(QPoint(1, 0));
    if (!top.isValid()) return {};
    return _model->sectionOf(top.row());
}

QRect ContactListView::rectOfContact(const QString& id) const {
    const std::optional<int> row = _model->rowOfContact(id);
    // In viewport coordinates, so it may lie outside the visible part. An unknown id gives a null
    // rectangle.
    return row ? visualRect(_model->index(*row)) : QRect();
}

void ContactListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    const QModelIndex top = indexAt(QPoint(1, 0));
    if (!top.isValid()) return;
    const QString key = _model->sectionOf(top.row());
    if (key.isEmpty()) return;
    // The section's header stays at the top until the next section's header pushes it away.
    const int h = ContactListDelegate::sectionHeaderHeight();
    int y = 0;
    // Looks just at rows that begin within the header's height. With a height of 28 and the next
    // header at 10, y becomes -18, so the current header ends exactly where the next one starts.
    for (int row = top.row() + 1; row < _model->rowCount(); ++row) {
        const QRect r = visualRect(_model->index(row));
        if (r.top() >= h) break;
        if (_model->kindAt(row) == ContactListModel::Kind::section) {
            y = r.top() - h;
            break;
        }
    }
    QPainter painter(viewport());
    ContactListDelegate::paintSectionHeader(&painter, QRect(0, y, viewport()->width(), h), key);
    painter.fillRect(QRect(0, y + h - 1, viewport()->width(), 1), ContactColors::divider());
}

QVariantMap ContactListView::contactAt(const QPoint& point) const {
    // An invalid index, as below the last row, also ends up as an empty map.
    return indexAt(point).data(ContactListModel::ContactRole).toMap();
}

void ContactListView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    // Kept for the long press, the slop check and the release, which all refer to the row first
    // pressed.
    _pressAt = event->position().toPoint();
    _longPressed = false;
    if (event->button() == Qt::RightButton) {
        // The right button asks for the menu on press and returns before the long-press timer
        // could start.
        const QVariantMap contact = contactAt(_pressAt);
        if (!contact.isEmpty()) emit contactMenuRequested(contact);
        return;
    }
    if (event->button() == Qt::LeftButton) _longPress->start();
}

void ContactListView::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    // The distance is horizontal plus vertical: 3 and 3 make 6 and still count as a tap, 4 and 3
    // make 7 and end it. Moving back does not restart the timer.
    if ((event->position().toPoint() - _pressAt).manhattanLength() > kClickSlop) _longPress->stop();
}

void ContactListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    // Must be read before stop(). An active timer means that the press has neither moved too far
    // nor become a long press, so this is still a tap.
    const bool wasPending = _longPress->isActive();
    _longPress->stop();
    if (event->button() != Qt::LeftButton || _longPressed || !wasPending) return;
    // Checked again for a release that lands farther away with no move event before it.
    if ((event->position().toPoint() - _pressAt).manhattanLength() > kClickSlop) return;
    const QVariantMap contact = contactAt(_pressAt);
    if (!contact.isEmpty()) emit contactActivated(contact);
}

void ContactListView::keyPressEvent(QKeyEvent* event) {
    const QVariantMap contact = currentIndex().data(ContactListModel::ContactRole).toMap();
    if (!contact.isEmpty() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Handled keys return here and do not reach QListView. On rows without a contact every key
        // goes to the base class, which also does the arrow-key navigation.
        emit contactActivated(contact);
        return;
    }
    if (!contact.isEmpty() && event->key() == Qt::Key_Menu) {
        emit contactMenuRequested(contact);
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace vontu
