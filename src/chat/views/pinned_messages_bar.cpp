/*
 * Shows a chat's pinned messages in one of two views: a collapsed strip with the first entry, or
 * an open, scrolling list. Both views are built once in the constructor, and visibility switches
 * between them. setPinned and setExpanded change the state and then call rebuild, which refreshes
 * the texts and makes the rows of the open list anew; a resize only cuts the previews again. Taps
 * and unpin requests go out through the onTap and onUnpin callbacks. The bar does not drop an
 * unpinned entry itself: it changes when setPinned brings the new list.
 */
#include "chat/views/pinned_messages_bar.h"

#include "chat/chat_rules.h"
#include "chat/message_list_rules.h"
#include "message_views/message_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace vontu {
namespace {

// Share of the parent's height that the open list may take, header included.
constexpr double kOpenListShare = 0.4;

// Labels made here lie inside buttons. They let the mouse through so that a click on the text
// presses the button, and they show plain text so that markup in a message is not interpreted.
QLabel* pinnedLabel(QWidget* parent, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

QPushButton* flatButton(QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; background: transparent; }"));
    return b;
}

// Unlike the labels, this button takes its own clicks. It is placed beside the entry button, not
// inside it, so that unpinning never counts as a tap on the message.
QPushButton* unpinIconButton(QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFlat(true);
    b->setAccessibleName(QStringLiteral("取消置顶"));
    b->setToolTip(QStringLiteral("取消置顶"));
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(QIcon(AppIcons::pixmap(AppIcon::unpin, 18, AppColors::textSecondary(), parent->devicePixelRatioF())));
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(32, 32);
    return b;
}

}  // namespace

PinnedMessagesBar::PinnedMessagesBar(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("置顶消息栏"));
    auto* outer = new QVBoxLayout(this);
    // The bottom margin of 1 keeps the child widgets off the last pixel row, where paintEvent
    // draws the divider.
    outer->setContentsMargins(0, 0, 0, 1);
    outer->setSpacing(0);

    // Collapsed: the first entry.
    _collapsed = new QWidget(this);
    auto* row = new QHBoxLayout(_collapsed);
    row->setContentsMargins(int(scaledWidth(12)), int(scaledHeight(6)), int(scaledWidth(8)), int(scaledHeight(6)));
    _entry = flatButton(_collapsed);
    auto* inner = new QHBoxLayout(_entry);
    inner->setContentsMargins(int(scaledWidth(10)), 0, 0, 0);
    auto* pin = new QLabel(_entry);
    pin->setPixmap(AppIcons::pixmap(AppIcon::pin, 16, AppColors::primary(), devicePixelRatioF()));
    pin->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(pin);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    _title = pinnedLabel(_entry, AppTextStyles::regular11().withWeight(QFont::DemiBold).font, AppColors::primary());
    _preview = pinnedLabel(_entry, AppTextStyles::regular13().font, AppColors::textSecondary());
    column->addWidget(_title);
    column->addWidget(_preview);
    inner->addLayout(column, 1);
    _arrow = pinnedLabel(_entry, AppTextStyles::regular13().font, AppColors::textSecondary());
    _arrow->setText(QStringLiteral("▾"));
    inner->addWidget(_arrow);
    row->addWidget(_entry, 1);
    _unpin = unpinIconButton(_collapsed);
    row->addWidget(_unpin);
    _entry->setMinimumHeight(_title->sizeHint().height() + _preview->sizeHint().height() + 2);
    outer->addWidget(_collapsed);

    // Open: a header and every entry.
    _open = new QWidget(this);
    auto* openColumn = new QVBoxLayout(_open);
    openColumn->setContentsMargins(0, 0, 0, 0);
    openColumn->setSpacing(0);
    _header = flatButton(_open);
    _header->setMinimumHeight(int(scaledHeight(36)));
    openColumn->addWidget(_header);
    _scroll = new QScrollArea(_open);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The row host follows the width of the viewport. With the horizontal bar off, long previews
    // have to be cut to fit, which elidePreview does.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _listHost = new QWidget(_scroll);
    _list = new QVBoxLayout(_listHost);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(0);
    _scroll->setWidget(_listHost);
    openColumn->addWidget(_scroll);
    outer->addWidget(_open);

    // A single pin is opened directly; with two or more the click opens the list instead.
    connect(_entry, &QPushButton::clicked, this, [this] {
        if (_pinned.isEmpty()) return;
        if (_pinned.size() == 1) {
            // Passes a copy: the callback may lead to setPinned, which replaces the list that
            // first() refers into.
            if (onTap) onTap(QVariantMap(_pinned.first()));
        } else {
            setExpanded(true);
        }
    });
    // The strip shows this button for exactly one pin, so the first entry is the one meant.
    connect(_unpin, &QPushButton::clicked, this, [this] {
        if (!_pinned.isEmpty() && onUnpin) onUnpin(valueText(_pinned.first().value(QStringLiteral("messageId"))));
    });
    connect(_header, &QPushButton::clicked, this, [this] { setExpanded(false); });
    // Stays hidden until setPinned delivers at least one entry.
    setVisible(false);
}

// The contents are rebuilt before the bar is shown, so old entries do not flash up. A list that is
// open stays open while pins remain, even when only one is left.
void PinnedMessagesBar::setPinned(const QList<QVariantMap>& pinned, bool canUnpin) {
    _pinned = pinned;
    _canUnpin = canUnpin;
    if (pinned.isEmpty()) {
        // The bar goes, and with it the open list: it opens closed when pins come back.
        _expanded = false;
        setVisible(false);
        return;
    }
    rebuild();
    setVisible(true);
}

void PinnedMessagesBar::setExpanded(bool expanded) {
    // An unchanged value costs no rebuild, as when a row's tap asks for closing after its callback
    // has already emptied the pins.
    if (_expanded == expanded) return;
    _expanded = expanded;
    rebuild();
}

// Brings both views in line with the current pins and the open flag. It may run inside a click on
// one of the rows it replaces, hence the deferred deletion below.
void PinnedMessagesBar::rebuild() {
    const int n = int(_pinned.size());
    _collapsed->setVisible(!_expanded);
    _open->setVisible(_expanded);
    _title->setText(pinnedBarTitle(n));
    // simplified() turns line breaks and runs of spaces into single spaces, so a message of
    // several lines fits the one-line preview. The full text is kept, since the label holds only
    // the cut one.
    _fullPreview = n > 0 ? pinnedPreviewText(_pinned.first()).simplified() : QString();
    elidePreview();
    _entry->setAccessibleName(_title->text() + QLatin1Char(' ') + _fullPreview);
    // The arrow appears under the same condition that makes a click open the list: two pins or
    // more.
    _arrow->setVisible(n >= 2);
    // With several pins, unpinning is offered per row in the open list, where it is clear which
    // one is meant.
    _unpin->setVisible(n == 1 && _canUnpin);

    const QString count = QString::number(n) + QStringLiteral("条置顶消息");
    _header->setText(count + QStringLiteral("   ▴"));
    _header->setAccessibleName(count);
    while (QLayoutItem* item = _list->takeAt(0)) {
        // Rebuilt from a row's own click: the row leaves now and goes later.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting it does not delete the widget,
        // which is dealt with separately above.
        delete item;
    }
    // These lists hold plain pointers to the rows just discarded. They must be emptied before
    // elidePreview runs again, or it would write to widgets that are about to be deleted.
    _rows.clear();
    _rowUnpins.clear();
    _rowPreviews.clear();
    _rowTexts.clear();
    // Rows exist only while the list is open; closing it leaves the four lists empty.
    if (_expanded) {
        for (const QVariantMap& entry : std::as_const(_pinned)) {
            auto* line = new QWidget(_listHost);
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(int(scaledWidth(12)), int(scaledHeight(4)), int(scaledWidth(8)), int(scaledHeight(4)));
            auto* button = flatButton(line);
            // Replaces the style from flatButton as a whole, so the shared rules are repeated here
            // with the coloured left edge added.
            button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-left: 3px solid %1; text-align: left; background: transparent; }")
                                      .arg(AppColors::primary().name()));
            auto* col = new QVBoxLayout(button);
            col->setContentsMargins(int(scaledWidth(10)), 0, 0, 0);
            col->setSpacing(1);
            auto* sender = pinnedLabel(button, AppTextStyles::regular11().withWeight(QFont::Medium).font, AppColors::primary());
            sender->setText(valueText(entry.value(QStringLiteral("senderName"))));
            auto* preview = pinnedLabel(button, AppTextStyles::regular13().font, AppColors::textSecondary());
            const QString text = pinnedPreviewText(entry).simplified();
            // The two lists run in parallel: the label at index i shows the text at index i, so
            // they must be filled together.
            _rowPreviews << preview;
            _rowTexts << text;
            col->addWidget(sender);
            col->addWidget(preview);
            button->setMinimumHeight(sender->sizeHint().height() + preview->sizeHint().height() + 4);
            // Screen readers get the whole text, not the cut one. Trimming removes the leading
            // space that an empty sender name would leave.
            button->setAccessibleName((sender->text() + QLatin1Char(' ') + text).trimmed());
            h->addWidget(button, 1);
            // The entry is captured by value, so the handler does not depend on the pinned list,
            // which its own callback may change.
            connect(button, &QPushButton::clicked, this, [this, entry] {
                if (onTap) onTap(entry);
                setExpanded(false);
            });
            _rows << button;
            if (_canUnpin) {
                auto* unpin = unpinIconButton(line);
                // Captures the id alone, taken now, so a later change of the list cannot redirect
                // the click.
                const QString id = valueText(entry.value(QStringLiteral("messageId")));
                // Unpinning is not a tap on the row: the list stays open.
                connect(unpin, &QPushButton::clicked, this, [this, id] {
                    if (onUnpin) onUnpin(id);
                });
                h->addWidget(unpin);
                _rowUnpins << unpin;
            }
            _list->addWidget(line);
            // The hairline is an item of the list layout in its own right, so the clearing loop
            // above removes it like a row.
            auto* hairline = new QWidget(_listHost);
            hairline->setFixedHeight(1);
            hairline->setAutoFillBackground(true);
            QPalette p = hairline->palette();
            p.setColor(QPalette::Window, AppColors::divider());
            hairline->setPalette(p);
            _list->addWidget(hairline);
        }
    }
    // The new preview labels receive their text here, before limitListHeight asks the list for its
    // size.
    elidePreview();
    limitListHeight();
    updateGeometry();
    update();
}

void PinnedMessagesBar::limitListHeight() {
    // The open list takes at most 40 % of the message area and scrolls beyond it.
    const int area = parentWidget() ? parentWidget()->height() : 600;
    // With a parent 1000 high and a header hint of 30 the room is 400 - 30 = 370: content of 150
    // gets 150, content of 900 gets 370 and scrolls. In a very low window the lower bound of a
    // scaled 48 keeps the list usable.
    const int room = std::max(int(scaledHeight(48)), int(area * kOpenListShare) - _header->sizeHint().height());
    const int content = _listHost->sizeHint().height();
    _scroll->setFixedHeight(std::min(room, content));
}

// Cuts from the stored full texts, never from what a label shows, so a bar that grows wider gets
// the hidden words back. Space for the strip's unpin button is set aside even while it is hidden.
void PinnedMessagesBar::elidePreview() {
    // The preview is one line: a long one is cut with an ellipsis.
    const int room = std::max(80, width() - _unpin->sizeHint().width() - int(scaledWidth(64)));
    _preview->setText(_preview->fontMetrics().elidedText(_fullPreview, Qt::ElideRight, room));
    // With a scaled margin of 80, a bar 400 wide leaves 320 for the text; one 120 wide would leave
    // 40 and is raised to 80.
    const int rowRoom = std::max(80, width() - int(scaledWidth(80)));
    for (qsizetype i = 0; i < _rowPreviews.size(); ++i)
        _rowPreviews[i]->setText(_rowPreviews[i]->fontMetrics().elidedText(_rowTexts.at(i), Qt::ElideRight, rowRoom));
}

void PinnedMessagesBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elidePreview();
}

// Gives the title of the view that is current. When open it reads the header's accessible name,
// which is the count without the arrow sign.
QString PinnedMessagesBar::title() const { return _expanded ? _header->accessibleName() : _title->text(); }
QString PinnedMessagesBar::preview() const { return _fullPreview; }

// The white ground goes first, as the other two fills lie on it. Only the collapsed strip gets the
// accent line here, since open rows carry their own in the button style. At a scale of 1 and a
// height of 60 it runs from 8 to 52, with equal gaps above and below.
void PinnedMessagesBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::white());
    if (!_expanded) p.fillRect(QRect(int(scaledWidth(12)), int(scaledHeight(8)), 3, height() - int(scaledHeight(16))), AppColors::primary());
    p.fillRect(QRect(0, height() - 1, width(), 1), AppColors::divider());
}

}  // namespace vontu
