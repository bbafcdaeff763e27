/*
 * Builds the target page and runs it as a coroutine: pick() pushes the page and waits, and
 * confirm() pops its route with the selected rows as the result. Rows come from the store or from
 * setRows, pass forwardTargetsOf into _conversations and the search into _shown, and end as cards
 * that rebuildList makes anew each time. The selection lives apart from the cards, so a picked row
 * that the search hides stays picked. All child widgets must exist before the first rebuildList,
 * which touches the list, the state views and the button.
 */
#include "message_views/forward_picker.h"

#include "chat/chat_rules.h"
#include "chat_list/last_message_preview.h"
#include "media/oss_image_url.h"
#include "message_views/message_colors.h"
#include "platform/async.h"
#include "shell/activity_indicator.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/navigator.h"
#include "shell/page_title_bar.h"
#include "shell/plain_label.h"
#include "shell/route.h"
#include "shell/scale_service.h"
#include "store/local_database.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {
namespace {

// One conversation: the check box, the avatar, the name and the last message's preview. Its
// accessible name is the name; it is checkable so that screen readers can tell the state.
class TargetCard final : public QAbstractButton {
public:
    TargetCard(const QVariantMap& row, bool selected, QWidget* parent) : QAbstractButton(parent) {
        // A click flips the button's own check mark, but the clicked handler then rebuilds the
        // cards from the selection, which has the last word on what is checked.
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        const QString name = forwardTargetName(row);
        setAccessibleName(name);
        auto* line = new QHBoxLayout(this);
        // The extra 30 on the left keeps room for the check box that paintEvent draws: 20 for the
        // box and 10 up to the avatar.
        line->setContentsMargins(int(scaledWidth(12)) + 30, int(scaledHeight(10)), int(scaledWidth(12)), int(scaledHeight(10)));
        line->setSpacing(int(scaledWidth(10)));
        const bool group = asInteger(row.value(QStringLiteral("type")), 0) == 1;
        const QString avatar = group ? valueText(row.value(QStringLiteral("group_avatar")))
                                     : ossResizedImageUrl(valueText(row.value(QStringLiteral("peer_user_avatar"))));
        // A group shows its initials without a picture; anyone else the picture placeholder.
        auto* picture = new AppAvatar(name, avatar, scaledWidth(44), group ? -1 : AppRadius::md(), this);
        if (!group) picture->setPlaceholder(AppAvatar::Placeholder{MessageColors::avatarPlaceholder(), scaledWidth(24), AppIcon::photo, AppColors::textSecondary()});
        // The avatar and the labels let the mouse through, so that a press on them reaches the
        // button beneath and counts as a click on the card.
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(picture);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* title = new QLabel(this);
        title->setTextFormat(Qt::PlainText);
        title->setFont(AppTextStyles::regular15().withDesignSize(16).withWeight(QFont::Medium).font);
        title->setText(name);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(title);
        // Without stored content no preview is asked for, and the label is left out rather than
        // added empty.
        const QVariant content = row.value(QStringLiteral("last_message_content"));
        const QString preview = content.isValid() && !content.isNull()
                                    ? lastMessagePreviewText(content, asInteger(row.value(QStringLiteral("last_message_content_type")), 0))
                                    : QString();
        if (!preview.isEmpty()) {
            auto* sub = new QLabel(this);
            sub->setTextFormat(Qt::PlainText);
            sub->setFont(AppTextStyles::regular13().font);
            QPalette p = sub->palette();
            p.setColor(QPalette::WindowText, AppColors::textSecondary());
            sub->setPalette(p);
            // Line breaks and runs of blanks become single spaces, which keeps the preview on one
            // line. The cut at 260 pixels is measured with the label's font, so the font must be
            // set before this.
            sub->setText(sub->fontMetrics().elidedText(preview.simplified(), Qt::ElideRight, 260));
            sub->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(sub);
        }
        line->addLayout(column, 1);
    }

protected:
    // Draws the whole card, as QAbstractButton has no look of its own. The check box is a drawing
    // too, not a child: only isChecked() and hasFocus() decide how it all looks.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One pixel of inset leaves room for the outer half of the 1.5 wide border, which the
        // widget's edge would otherwise cut.
        const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(isChecked() ? QPen(MessageColors::pickerAccent(), 1.5) : Qt::NoPen);
        p.setBrush(hasFocus() ? AppColors::focusFill() : AppColors::white());
        p.drawRoundedRect(card, 12, 12);
        const QRectF box(scaledWidth(12), height() / 2.0 - 10, 20, 20);
        p.setPen(isChecked() ? QPen(MessageColors::pickerAccent(), 1.5) : QPen(AppColors::textSecondary(), 1.5));
        p.setBrush(isChecked() ? MessageColors::pickerAccent() : QColor(Qt::transparent));
        p.drawRoundedRect(box, 4, 4);
        if (isChecked()) {
            p.setPen(QPen(AppColors::white(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF{box.topLeft() + QPointF(5, 10), box.topLeft() + QPointF(9, 14), box.topLeft() + QPointF(15, 6)});
        }
    }
    // Replaces the hint the layout would give, so cards with and without a preview ask for the
    // same height.
    QSize sizeHint() const override { return QSize(360, int(scaledHeight(64))); }
};

}  // namespace

// The page starts in the loading state. With a store the rows are read at the end of the
// constructor; without one the spinner stays until setRows is called. The store is only pointed
// to, never deleted here.
ForwardPicker::ForwardPicker(std::optional<QString> currentConversationId, bool allowMultiple, LocalDatabase* store, QWidget* parent)
    : QWidget(parent), _currentId(std::move(currentConversationId)), _multiple(allowMultiple), _store(store), _selected(allowMultiple) {
    setAccessibleName(QStringLiteral("选择联系人"));
    // A child widget does not fill its own background unless asked, so the page colour set below
    // would have no effect without this.
    setAutoFillBackground(true);
    QPalette bg = palette();
    bg.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(bg);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, int(scaledHeight(12)));
    column->setSpacing(int(scaledHeight(8)));
    PageTitleBar::Options title;
    title.title = QStringLiteral("选择联系人");
    column->addWidget(new PageTitleBar(title, this));

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(int(scaledWidth(16)), 0, int(scaledWidth(16)), 0);
    _search = new QLineEdit(this);
    _search->setPlaceholderText(QStringLiteral("搜索联系人"));
    _search->setAccessibleName(QStringLiteral("搜索联系人"));
    _search->setFont(AppTextStyles::regular15().font);
    _search->addAction(QIcon(AppIcons::pixmap(AppIcon::search, 16, AppColors::textSecondary())), QLineEdit::LeadingPosition);
    // The clear symbol behind the text, while there is text.
    _clear = _search->addAction(QIcon(AppIcons::pixmap(AppIcon::close, 14, AppColors::textSecondary())), QLineEdit::TrailingPosition);
    _clear->setText(QStringLiteral("清除"));
    _clear->setVisible(false);
    _search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: %2px; padding: %3px %4px; color: %5; }")
                               .arg(AppColors::white().name())
                               .arg(int(scaledWidth(12)))
                               .arg(int(scaledHeight(8)))
                               .arg(int(scaledWidth(8)))
                               .arg(AppColors::textPrimary().name()));
    searchRow->addWidget(_search, 1);
    column->addLayout(searchRow);
    // textChanged also fires when the clear action empties the field, so typing and clearing take
    // the same way through refilter.
    connect(_search, &QLineEdit::textChanged, this, [this] { refilter(); });
    connect(_clear, &QAction::triggered, _search, &QLineEdit::clear);

    auto* scroll = _scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    _listHost = new QWidget(scroll);
    _list = new QVBoxLayout(_listHost);
    _list->setContentsMargins(int(scaledWidth(16)), 0, int(scaledWidth(16)), 0);
    _list->setSpacing(int(scaledHeight(8)));
    scroll->setWidget(_listHost);
    column->addWidget(scroll, 1);
    // This empty widget and _stateStretch share the free height above and below the state views,
    // which centres them. Both are hidden while rows show, or they would take height from the
    // list.
    _stateLead = new QWidget(this);
    column->addWidget(_stateLead, 1);
    // While loading, a progress circle; with nothing to show, a chat symbol over "暂无会话".
    _spinner = new ActivityIndicator(int(scaledWidth(28)), MessageColors::pickerAccent(), this);
    _spinner->setAccessibleName(QStringLiteral("加载中"));
    _empty = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->setSpacing(int(scaledHeight(8)));
    emptyColumn->addWidget(iconTile(AppIcon::chat, scaledWidth(64), -1, AppColors::imagePlaceholder(), scaledWidth(28),
                                    AppColors::textSecondary(), _empty),
                           0, Qt::AlignHCenter);
    _state = plainLabel(QStringLiteral("暂无会话"), AppTextStyles::regular15().font, AppColors::textSecondary(), _empty);
    emptyColumn->addWidget(_state, 0, Qt::AlignHCenter);
    column->addWidget(_spinner, 0, Qt::AlignHCenter);
    column->addWidget(_empty, 0, Qt::AlignHCenter);
    _stateStretch = new QWidget(this);
    column->addWidget(_stateStretch, 1);

    _confirm = new QPushButton(this);
    _confirm->setMinimumHeight(int(scaledHeight(44)));
    _confirm->setCursor(Qt::PointingHandCursor);
    _confirm->setFont(AppTextStyles::medium16().font);
    // The numbers decide which colour goes where, not the place in the text: %2 is the disabled
    // background although %3, the darker focus border, comes before it.
    _confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px; }"
                                           "QPushButton:focus { border: 2px solid %3; }"
                                           "QPushButton:disabled { background: %2; color: white; }")
                                .arg(MessageColors::pickerAccent().name(), AppColors::textSecondary().name(),
                                     MessageColors::pickerAccent().darker(140).name()));
    connect(_confirm, &QPushButton::clicked, this, [this] { confirm(); });
    auto* confirmRow = new QHBoxLayout;
    confirmRow->setContentsMargins(int(scaledWidth(16)), 0, int(scaledWidth(16)), 0);
    confirmRow->addWidget(_confirm);
    column->addLayout(confirmRow);
    // With no rows yet, this sets which views are visible and gives the button its label. It comes
    // before load(), whose result runs the same code again.
    rebuildList();
    if (_store) fireAndForget(load(), QStringLiteral("forward picker load"));
}

QCoro::Task<> ForwardPicker::load() {
    // The page can be closed while the read is under way. The pointer is then null and the
    // coroutine must end without touching a member; _store is used only before that wait.
    QPointer<ForwardPicker> self(this);
    QList<QVariantMap> rows;
    try {
        rows = co_await _store->getConversations();
    } catch (...) {
        // A failed read leaves the page loading; nothing else is shown.
        co_return;
    }
    if (!self) co_return;
    self->setRows(rows);
}

// Ends the loading state even for an empty list, which then shows the empty view instead of the
// spinner. A search text already typed applies at once, and the selection is left as it is.
void ForwardPicker::setRows(const QList<QVariantMap>& storeRows) {
    _conversations = forwardTargetsOf(storeRows, _currentId);
    _loading = false;
    refilter();
}

// Filters _conversations afresh each time, never _shown, so that shortening the query brings rows
// back.
void ForwardPicker::refilter() {
    _clear->setVisible(!_search->text().isEmpty());
    _shown = filterForwardTargets(_conversations, _search->text());
    rebuildList();
}

// Brings the page in line with _loading, _shown and _selected; callers change those first and then
// call this.
void ForwardPicker::rebuildList() {
    // The card with the keyboard focus is rebuilt too (a selection changes it): the focus stays
    // on its row instead of going on along the Tab chain when the old card leaves.
    QString focusedId;
    // With the focus elsewhere, as in the search field while typing, focusedId stays empty and the
    // focus is not moved.
    if (QWidget* focus = QApplication::focusWidget(); focus && _listHost->isAncestorOf(focus))
        focusedId = focus->property("targetId").toString();
    QWidget* refocus = nullptr;
    while (QLayoutItem* item = _list->takeAt(0)) {
        // Rebuilt from a row's own click: the row leaves now and goes later.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            // The card may be the sender of the clicked signal that is still running; deleting it
            // at once would destroy it, and the handler's captures, in the middle of that call.
            w->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting it frees the layout's entry but not
        // the widget, which is why the card is dealt with separately; the stretch at the end has
        // no widget.
        delete item;
    }
    for (const QVariantMap& row : std::as_const(_shown)) {
        const QString id = valueText(row.value(QStringLiteral("id")));
        auto* card = new TargetCard(row, _selected.contains(id), _listHost);
        card->setProperty("targetId", id);
        if (!focusedId.isEmpty() && id == focusedId) refocus = card;
        // The row is captured by value because the handler outlives this loop and _shown may be
        // replaced meanwhile.
        connect(card, &QAbstractButton::clicked, this, [this, row] {
            _selected.toggle(row);
            rebuildList();
        });
        _list->addWidget(card);
    }
    // Takes up the height left over, so a few cards stand at the top instead of spreading out.
    _list->addStretch(1);
    // If the focused row is no longer shown, refocus is null and no other card is chosen for it.
    if (refocus) refocus->setFocus(Qt::OtherFocusReason);
    // The list takes the height while it has rows; the loading and empty views stand in its middle.
    const bool showsRows = !_loading && !_shown.isEmpty();
    _scroll->setVisible(showsRows);
    _spinner->setVisible(_loading);
    // A search without matches ends here as well, not only a store without targets.
    _empty->setVisible(!_loading && _shown.isEmpty());
    _stateLead->setVisible(!showsRows);
    _stateStretch->setVisible(!showsRows);
    // Counts the whole selection, hidden rows included: with two rows picked and one filtered out,
    // the label still says 2.
    _confirm->setText(forwardConfirmLabel(_selected.size(), _multiple));
    _confirm->setAccessibleName(_confirm->text());
    _confirm->setEnabled(_selected.size() > 0);
}

QStringList ForwardPicker::shownNames() const {
    QStringList out;
    for (const QVariantMap& row : _shown) out << forwardTargetName(row);
    return out;
}

void ForwardPicker::confirm() {
    // Keeps the page open on an empty selection, so a confirmed result holds at least one row.
    if (_selected.size() == 0) return;
    QVariantList rows;
    for (const QVariantMap& r : _selected.rows()) rows << QVariant(r);
    // The rows travel as a QVariantList, the type pick() tests for. Outside a route, or without a
    // navigator, the page stays and nothing is reported.
    if (Route* route = Route::of(this); route && route->navigator()) route->navigator()->popRoute(route, rows);
}

// The context is needed only to find the root navigator; if it is already gone, or has none, the
// answer is no choice and no page is made.
QCoro::Task<std::optional<QList<QVariantMap>>> ForwardPicker::pick(QPointer<QWidget> context, std::optional<QString> currentConversationId,
                                                                   bool allowMultiple, LocalDatabase* store) {
    Navigator* root = context ? Navigator::rootOf(context) : nullptr;
    if (!root) co_return std::nullopt;
    auto* picker = new ForwardPicker(std::move(currentConversationId), allowMultiple, store);
    const QVariant result = co_await root->push(AppRoutes::page(picker, QStringLiteral("forward_picker")));
    // Any other type, such as an invalid QVariant, means the page was left without confirming.
    if (result.typeId() != QMetaType::QVariantList) co_return std::nullopt;
    QList<QVariantMap> rows;
    for (const QVariant& v : result.toList()) rows << v.toMap();
    // An empty list is turned into no choice too, so callers that get a list can rely on a first
    // row.
    if (rows.isEmpty()) co_return std::nullopt;
    co_return rows;
}

}  // namespace vontu
