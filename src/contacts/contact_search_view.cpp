/*
 * Shows the contacts a search matched as a scrolling list, or a glyph with a line of text when
 * none matched. The view hands the matches to its model, which keeps copies, and then picks the
 * page to show. The delegate paints a row from the model's roles: the contact map leads to the
 * avatar, the highlight runs make up the name. Pictures come from one store owned by the view,
 * whose change signal repaints the rows. Choosing a row leaves the view as contactActivated with
 * the contact's map.
 */
#include "contacts/contact_search_view.h"

#include "contacts/contact_picture.h"
#include "contacts/contact_style.h"
#include "shell/app_spacing.h"

#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace vontu {

namespace {

// Design units.
constexpr double kContactSearchAvatar = 36;
constexpr double kContactSearchRowPadding = 14;

class ResultDelegate final : public QStyledItemDelegate {
public:
    ResultDelegate(ContactPictureStore* pictures, QObject* parent) : QStyledItemDelegate(parent), _pictures(pictures) {}

    // The taller of text block and avatar sets the height; the text block includes one pixel for
    // the divider. Without scaling and with a 20-pixel font, text needs 20 + 2 * 7 + 1 = 35 and
    // the avatar 18 + 4 = 22, so the row is 35 high. The index must stay unread: the list is told
    // that its rows are the same size.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const int text = QFontMetrics(ContactText::regular28().font).height() + 2 * ph(kContactSearchRowPadding) + 1;
        return {option.rect.width(), std::max(text, pw(kContactSearchAvatar) + ph(8))};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillRect(r, Qt::white);
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) painter->fillRect(r, QColor(0, 0, 0, 6));
        const QVariantMap contact = index.data(ContactSearchModel::ContactRole).toMap();
        const QString address = contactAvatarAddress(contact);
        const double side = dw(kContactSearchAvatar);
        const QRectF avatar(r.left() + AppSpacing::lg(), r.top() + (r.height() - side) / 2, side, side);
        paintRowAvatar(*painter, avatar, _pictures->picture(address));
        const int left = static_cast<int>(avatar.right() + AppSpacing::md());
        const QStringList runs = index.data(ContactSearchModel::HighlightRole).toStringList();
        const QFont plain = ContactText::regular28().font;
        const QFont strong = ContactText::regular28().withWeight(600).font;
        double x = left;
        const double limit = r.right() - AppSpacing::lg();
        // The runs are the text before the match, the match and the text after it, so index 1 is
        // the strong one: "li" in "Alice" gives "A", "li", "ce". Each run starts where the
        // previous one ended, measured in its own font, and drawing stops at the right margin.
        for (int i = 0; i < runs.size() && x < limit; ++i) {
            const QFont& font = i == 1 ? strong : plain;
            painter->setFont(font);
            painter->setPen(i == 1 ? AppColors::primary() : AppColors::textPrimary());
            const QFontMetrics fm(font);
            const QString text = fm.elidedText(runs.at(i), Qt::ElideRight, static_cast<int>(limit - x));
            // One pixel less than the row, so that the text is centred above the divider.
            painter->drawText(QRectF(x, r.top(), limit - x, r.height() - 1), Qt::AlignLeft | Qt::AlignVCenter, text);
            x += fm.horizontalAdvance(text);
        }
        // QRect's right() and bottom() are the last pixels inside, hence the + 1: from left 50 to
        // right 299 the line is 250 wide.
        painter->fillRect(QRect(left, r.bottom(), r.right() - left + 1, 1), ContactColors::divider());
        painter->restore();
    }

private:
    // Not owned: the store is a child of the view.
    ContactPictureStore* _pictures;
};

}  // namespace

// The pointer is used only during the call, since the matches are copied. Positions must be valid
// indexes into the list; their order becomes the row order. The query changes inside the reset
// too, because the highlight runs are computed from it.
void ContactSearchModel::setResults(const QList<IndexedContact>* contacts, const QList<int>& positions, const QString& query) {
    beginResetModel();
    _contacts.clear();
    _contacts.reserve(positions.size());
    for (int i : positions) _contacts.append(contacts->at(i));
    _query = query;
    endResetModel();
}

int ContactSearchModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_contacts.size());
}

QVariant ContactSearchModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _contacts.size()) return {};
    const IndexedContact& c = _contacts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return c.displayName();
    case ContactRole: return c.contact;
    case HighlightRole: {
        const HighlightedName h = HighlightedName::of(c.displayName(), _query);
        return QStringList{h.before, h.match, h.after};
    }
    default: return {};
    }
}

ContactSearchView::ContactSearchView(QWidget* parent)
    : QStackedWidget(parent), _model(new ContactSearchModel(this)), _list(new QListView(this)),
      _empty(emptyState(ContactIcon::search, QStringLiteral("未找到联系人"), this, &_emptyLabel)),
      _pictures(new ContactPictureStore(this)) {
    setAccessibleName(QStringLiteral("搜索结果"));
    _list->setModel(_model);
    _list->setItemDelegate(new ResultDelegate(_pictures, _list));
    _list->setAccessibleName(QStringLiteral("搜索结果列表"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setMouseTracking(true);
    // Holds only while the delegate's size hint does not depend on the row.
    _list->setUniformItemSizes(true);
    connect(_pictures, &ContactPictureStore::changed, _list->viewport(), qOverload<>(&QWidget::update));
    connect(_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { emit contactActivated(index.data(ContactSearchModel::ContactRole).toMap()); });
    connect(_list, &QListView::activated, this,
            [this](const QModelIndex& index) { emit contactActivated(index.data(ContactSearchModel::ContactRole).toMap()); });

    // The list keeps a little room above and below its rows.
    auto* listHolder = new QWidget(this);
    fillBackground(listHolder, Qt::white);
    auto* holderColumn = new QVBoxLayout(listHolder);
    holderColumn->setContentsMargins(0, static_cast<int>(AppSpacing::sm()), 0, static_cast<int>(AppSpacing::sm()));
    holderColumn->addWidget(_list);
    _listHolder = listHolder;
    addWidget(listHolder);
    addWidget(_empty);
}

void ContactSearchView::setResults(const QList<IndexedContact>& contacts, const QList<int>& positions, const QString& query) {
    _model->setResults(&contacts, positions, query);
    // The stack's page is the holder, not the list inside it, so the holder must be named here.
    setCurrentWidget(positions.isEmpty() ? _empty : _listHolder);
}

}  // namespace vontu
