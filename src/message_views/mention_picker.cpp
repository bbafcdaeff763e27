/*
 * Builds the list of members to mention and reports the one picked. The constructor and both
 * setters of MentionPicker store their input and end in rebuild, which filters the members,
 * replaces all rows and dividers and fits the height. A click or Return on a MentionRow emits
 * clicked, and the picker passes that row's id and name to the callback it was given.
 */
#include "message_views/mention_picker.h"

#include "media/network_image.h"
#include "media/oss_image_url.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

namespace {

// Rounded up to whole pixels once, here, because the rows' fixed height and the picker's total
// must use the same number to add up.
int rowHeight() { return int(std::ceil(scaledHeight(48))); }
double circleSide() { return scaledWidth(32); }
int maxPickerHeight() { return int(std::ceil(scaledHeight(180))); }

}  // namespace

MentionRow::MentionRow(const MentionCandidate& candidate, bool everybody, QWidget* parent)
    : QAbstractButton(parent), _candidate(candidate), _everybody(everybody) {
    setText(candidate.name);
    setAccessibleName(candidate.name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const int side = int(std::lround(circleSide()));
    const int left = int(scaledWidth(12));
    // The everybody row gets no child for its circle; paintEvent draws that one itself.
    if (!everybody) {
        // The avatar fills the circle once loaded; a missing or broken one shows the placeholder.
        const QString address = candidate.avatarUrl.isEmpty() ? QString() : ossResizedImageUrl(candidate.avatarUrl);
        auto* avatar = new NetworkImage(address, QSize(side, side), -1, [side](QWidget* p) {
            auto* tile = iconTile(AppIcon::person, side, -1, AppColors::imagePlaceholder(), side * 0.55,
                                  AppColors::textSecondary(), p);
            return tile;
        }, this);
        // Without this a click on the avatar would not reach the button below it.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        avatar->setGeometry(left, (rowHeight() - side) / 2, side, side);
    }
    setFixedHeight(rowHeight());
}

// The keypad modifier is masked out since the numeric Enter key carries it. Return with Ctrl or
// Shift goes on to the base class.
void MentionRow::keyPressEvent(QKeyEvent* event) {
    // A row reached with Tab picks with Return as well as with the space bar.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize MentionRow::sizeHint() const { return {int(scaledWidth(240)), rowHeight()}; }

void MentionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pressed wins over hovered, and the focus fill shows only when neither applies.
    if (isDown() || underMouse()) painter.fillRect(rect(), isDown() ? AppColors::pressedFill() : AppColors::hoverFill());
    else if (hasFocus()) painter.fillRect(rect(), AppColors::focusFill());
    const double side = circleSide();
    const double left = scaledWidth(12);
    const QRectF circle(left, (height() - side) / 2.0, side, side);
    if (_everybody) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::withOpacity(AppColors::primary(), 0.12));
        painter.drawEllipse(circle);
        const double icon = side * 0.55;
        painter.drawPixmap(QPointF(circle.center().x() - icon / 2.0, circle.center().y() - icon / 2.0),
                           AppIcons::pixmap(AppIcon::group, icon, AppColors::primary(), devicePixelRatioF()));
    }
    QFont font = AppTextStyles::make(15, _everybody ? QFont::Medium : QFont::Normal, 1.4).font;
    painter.setFont(font);
    painter.setPen(AppColors::textPrimary());
    // The 22 is the gap of 10 before the text plus a right margin of 12. Unscaled, in a row 300
    // wide, the circle ends at 44 and the text runs from 54 to 288.
    const QRectF textRect(circle.right() + scaledWidth(10), 0, width() - circle.right() - scaledWidth(22), height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

MentionPicker::MentionPicker(QList<QVariantMap> members, QString myUserId, QString mentionQuery,
                             OnSelected onMentionSelected, bool canMentionAll, QWidget* parent)
    : QWidget(parent),
      _members(std::move(members)),
      _myUserId(std::move(myUserId)),
      _query(std::move(mentionQuery)),
      _onSelected(std::move(onMentionSelected)),
      _canMentionAll(canMentionAll) {
    setAccessibleName(QStringLiteral("选择提醒的人"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    // A click on a row must leave the focus in the input: the rows take none on a click, and the
    // scroll area around them would otherwise take it in their place.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, so long names are elided in the row instead of
    // scrolling sideways.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list = new QWidget(_scroll);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    _scroll->setWidget(_list);
    outer->addWidget(_scroll);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppColors::white());
    setPalette(palette);
    rebuild();
}

void MentionPicker::setMentionQuery(const QString& query) {
    // An unchanged query keeps the present rows, and with them their focus and hover state.
    if (query == _query) return;
    _query = query;
    rebuild();
}

void MentionPicker::setMembers(QList<QVariantMap> members) {
    _members = std::move(members);
    rebuild();
}

void MentionPicker::rebuild() {
    // Deletion is deferred because the callback of a row's click may change the query and land
    // here while that row is still emitting its signal.
    for (auto* row : _rows) row->deleteLater();
    _rows.clear();
    // takeAt hands over the layout item but leaves its widget alive. The rows are already
    // scheduled above, so only the dividers are deleted here.
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* w = item->widget(); w != nullptr && qobject_cast<MentionRow*>(w) == nullptr) w->deleteLater();
        delete item;
    }
    const MentionRows rows = filterMentionCandidates(_members, _myUserId, _query, _canMentionAll);
    const auto add = [this](const MentionCandidate& candidate, bool everybody) {
        // A divider goes in front of every row but the first, so n rows have n - 1 of them.
        if (!_rows.isEmpty()) {
            auto* line = new QWidget(_list);
            line->setFixedHeight(1);
            line->setAutoFillBackground(true);
            QPalette palette = line->palette();
            palette.setColor(QPalette::Window, AppColors::divider());
            line->setPalette(palette);
            _listLayout->addWidget(line);
        }
        auto* row = new MentionRow(candidate, everybody, _list);
        // The candidate is captured by value, as the filtered rows it comes from are gone when
        // this function returns.
        connect(row, &QAbstractButton::clicked, this, [this, candidate] {
            if (_onSelected) _onSelected(candidate.userId, candidate.name);
        });
        _rows << row;
        _listLayout->addWidget(row);
    };
    if (rows.showAll) add({kMentionAllId, kMentionAllName, QString()}, true);
    for (const auto& member : rows.members) add(member, false);
    // With rows 48 high, three need 3 × 48 + 2 = 146 and fit; four need 195 and are held at 180,
    // where scrolling starts. No rows give 0.
    const int content = int(_rows.size()) * rowHeight() + std::max<int>(0, int(_rows.size()) - 1);
    const int height = std::min(content, maxPickerHeight());
    setFixedHeight(height);
    setVisible(!rows.isEmpty());
    updateGeometry();
}

// The height is the one rebuild fixed last, so the hint follows the number of rows.
QSize MentionPicker::sizeHint() const { return {int(scaledWidth(300)), height()}; }

}  // namespace vontu
