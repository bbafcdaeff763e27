/*
 * Builds the fixed panels a chat shows in place of its message list or its input area. Each
 * constructor assembles its whole widget tree once, reading texts, scaled sizes and colours at
 * that moment; nothing here updates them later, so a changed state needs a new widget. The
 * concrete notices only choose a mark and a sentence, which the shared base constructor turns into
 * a strip holding one pill. Qt parents own all the children, so deleting a panel frees everything
 * in it.
 */
#include "message_views/chat_notices.h"

#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/plain_label.h"
#include "shell/rounded_box.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vontu {

namespace {

// The small green dot of the official-account notice.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) {
        // Rounded up to whole pixels: a scaled width of 8.4 gives a side of 9, and equal sides
        // keep the ellipse a circle.
        const int side = int(std::ceil(scaledWidth(8)));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the default pen would draw a dark outline round the dot.
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::Message::officialDot());
        painter.drawEllipse(QRectF(rect()));
    }
};

}  // namespace

ChatEmptyState::ChatEmptyState(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("empty"));
    auto* outer = new QVBoxLayout(this);
    // Pairs with the equal stretch at the end: the two share the spare height, which keeps the
    // content vertically centred.
    outer->addStretch(1);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("empty_state"));
    auto* column = new QVBoxLayout(content);
    column->setSpacing(int(scaledHeight(8)));
    auto* badge = iconTile(AppIcon::chat, scaledWidth(72), -1, AppColors::withOpacity(AppColors::primary(), 0.08),
                           scaledWidth(32), AppColors::primary(), content);
    badge->setAccessibleName(QStringLiteral("暂无消息"));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    auto* title = plainLabel(QStringLiteral("暂无消息"), AppTextStyles::make(15, QFont::Normal, 1.4).font,
                             AppColors::textPrimary(), content);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* hint = plainLabel(QStringLiteral("发送一条消息开始聊天吧"), AppTextStyles::make(11, QFont::Normal, 1.3).font,
                            AppColors::textSecondary(), content);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    outer->addWidget(content, 0, Qt::AlignHCenter);
    outer->addStretch(1);
}

InputNotice::InputNotice(Mark mark, const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
    setAccessibleName(text);
    auto* strip = new QVBoxLayout(this);
    strip->setContentsMargins(int(AppSpacing::md()), int(AppSpacing::sm()), int(AppSpacing::md()), int(AppSpacing::md()));
    auto* pill = new RoundedBox(AppColors::hoverFill(), AppRadius::r20(), this);
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(int(AppSpacing::md()), int(scaledHeight(10)), int(AppSpacing::md()), int(scaledHeight(10)));
    row->setSpacing(int(scaledWidth(6)));
    // The stretches at both ends centre mark and text as one group, while the pill itself takes
    // the strip's full width.
    row->addStretch(1);
    if (mark == Mark::muted) {
        auto* icon = new QLabel(pill);
        // Sized with the font scale so that the icon grows with the text beside it, and rendered
        // for the pixel ratio known during construction.
        icon->setPixmap(AppIcons::pixmap(AppIcon::mute, scaledFontSize(14), AppColors::textSecondary(), devicePixelRatioF()));
        row->addWidget(icon);
    } else {
        row->addWidget(new Dot(pill), 0, Qt::AlignVCenter);
    }
    auto* label = plainLabel(text, AppTextStyles::make(13, QFont::Normal, 1.4).font,
                             mark == Mark::muted ? AppColors::textSecondary() : AppColors::textPrimary(), pill);
    row->addWidget(label);
    row->addStretch(1);
    strip->addWidget(pill);
}

// False does not mean that the user may speak: it selects the sentence for a group-wide mute.
MutedInputNotice::MutedInputNotice(bool isSelfMuted, QWidget* parent)
    : InputNotice(Mark::muted, isSelfMuted ? QStringLiteral("您已被禁言") : QStringLiteral("全员禁言中，仅管理员可发言"),
                  parent) {}

OfficialAccountNotice::OfficialAccountNotice(QWidget* parent)
    : InputNotice(Mark::officialDot, QStringLiteral("官方公众号"), parent) {}

}  // namespace vontu
