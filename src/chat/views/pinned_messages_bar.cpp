#include "chat/views/pinned_messages_bar.h"

#include "chat/chat_rules.h"
#include "chat/message_list_rules.h"
#include "message_views/message_colors.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vontu {

PinnedMessagesBar::PinnedMessagesBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(int(scaledWidth(12)), int(scaledHeight(6)), int(scaledWidth(8)), int(scaledHeight(6)));
    _entry = new QPushButton(this);
    _entry->setFlat(true);
    _entry->setCursor(Qt::PointingHandCursor);
    _entry->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; background: transparent; }"));
    auto* column = new QVBoxLayout(_entry);
    column->setContentsMargins(int(scaledWidth(8)), 0, 0, 0);
    column->setSpacing(1);
    _title = new QLabel(_entry);
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(AppTextStyles::regular11().withWeight(QFont::DemiBold).font);
    QPalette tp = _title->palette();
    tp.setColor(QPalette::WindowText, AppColors::primary());
    _title->setPalette(tp);
    _preview = new QLabel(_entry);
    _preview->setTextFormat(Qt::PlainText);
    _preview->setFont(AppTextStyles::regular13().font);
    QPalette pp = _preview->palette();
    pp.setColor(QPalette::WindowText, AppColors::textSecondary());
    _preview->setPalette(pp);
    column->addWidget(_title);
    column->addWidget(_preview);
    row->addWidget(_entry, 1);
    _unpin = new QPushButton(QStringLiteral("取消置顶"), this);
    _unpin->setFlat(true);
    _unpin->setAccessibleName(QStringLiteral("取消置顶"));
    _unpin->setCursor(Qt::PointingHandCursor);
    row->addWidget(_unpin);
    _entry->setMinimumHeight(_title->sizeHint().height() + _preview->sizeHint().height() + 2);

    connect(_entry, &QPushButton::clicked, this, [this] {
        if (!_pinned.isEmpty() && onTap) onTap(_pinned.first());
    });
    connect(_unpin, &QPushButton::clicked, this, [this] {
        if (!_pinned.isEmpty() && onUnpin) onUnpin(valueText(_pinned.first().value(QStringLiteral("messageId"))));
    });
    setVisible(false);
}

void PinnedMessagesBar::setPinned(const QList<QVariantMap>& pinned, bool canUnpin) {
    _pinned = pinned;
    if (pinned.isEmpty()) {
        setVisible(false);
        return;
    }
    _title->setText(pinnedBarTitle(int(pinned.size())));
    _fullPreview = pinnedPreviewText(pinned.first()).simplified();
    elidePreview();
    _entry->setAccessibleName(_title->text() + QLatin1Char(' ') + _fullPreview);
    _unpin->setVisible(canUnpin);
    setVisible(true);
}

void PinnedMessagesBar::elidePreview() {
    // The preview is one line: a long one is cut with an ellipsis.
    const int room = std::max(80, width() - _unpin->sizeHint().width() - int(scaledWidth(48)));
    _preview->setText(_preview->fontMetrics().elidedText(_fullPreview, Qt::ElideRight, room));
}

void PinnedMessagesBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elidePreview();
}

QString PinnedMessagesBar::title() const { return _title->text(); }
QString PinnedMessagesBar::preview() const { return _fullPreview; }

void PinnedMessagesBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::white());
    p.fillRect(QRect(int(scaledWidth(12)), int(scaledHeight(8)), 3, height() - int(scaledHeight(16))), AppColors::primary());
    p.fillRect(QRect(0, height() - 1, width(), 1), AppColors::divider());
}

}  // namespace vontu
