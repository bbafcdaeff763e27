/*
 * Builds the invite card and the download row anew from a user map each time showUser is called.
 * The QR code carries the download address, not the invite code, which appears only as text with a
 * copy button. The address is resolved once per call and handed to both the card and the row, so
 * the code, the visible link and the copied link agree. A later change of node therefore shows
 * only after the next call.
 */
#include "contacts/invite_code_page.h"

#include "contacts/my_qr_code_page.h"
#include "contacts/qr_code_view.h"
#include "net/node_service.h"
#include "platform/build_settings.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/page_title_bar.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kInviteCodeQrSide = 264;      // design units
constexpr double kCardWidth = 360;   // design units
// Also sets where the card's content begins, so a change here moves the QR code as well as the
// gradient.
constexpr double kBanner = 200;      // design units: the coloured upper part
constexpr double kCopyIcon = 20;     // design units

// The invite card's face: a gradient in its upper part with a large faint emblem, white below.
class InviteCardFace final : public QWidget {
public:
    InviteCardFace() = default;

protected:
    // Paints in layers: the white face, then the gradient, then the rings. The last two are
    // clipped to the rounded face, otherwise they would square off its upper corners and spill
    // past its edge.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath face;
        face.addRoundedRect(QRectF(rect()), AppRadius::lg(), AppRadius::lg());
        painter.fillPath(face, Qt::white);
        painter.save();
        painter.setClipPath(face);
        // The gradient ends at the card's bottom if the card is shorter. At a scale of 1 it is 200
        // * 1.6 = 320 high.
        const QRectF banner(0, 0, width(), std::min<double>(height(), scaledHeight(kBanner) * 1.6));
        QLinearGradient gradient(banner.topLeft(), banner.bottomRight());
        gradient.setColorAt(0, AppColors::primary());
        gradient.setColorAt(1, AppColors::primary().lighter(150));
        painter.fillRect(banner, gradient);
        // The emblem: two faint rings, large, off the right edge.
        painter.setPen(QPen(AppColors::withOpacity(Qt::white, 0.14), scaledWidth(18)));
        // For a banner 320 high the radius is 176 and the centre lies about 70 left of the right
        // edge, so the outer ring runs some 106 past it and is cut by the clip. No brush is set,
        // so only the outlines are drawn.
        const double r = banner.height() * 0.55;
        painter.drawEllipse(QPointF(banner.right() - r * 0.4, banner.top() + r * 0.7), r, r);
        painter.drawEllipse(QPointF(banner.right() - r * 0.4, banner.top() + r * 0.7), r * 0.55, r * 0.55);
        painter.restore();
    }
};

// The text is captured by value, so a button keeps copying what it was built with. The parent is
// the connection's context as well as the toast's widget, so the handler cannot run after the
// parent is gone.
IconButton* copyButton(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new IconButton(AppIcon::copy, scaledWidth(kCopyIcon), AppColors::primary(), name, parent);
    // Larger than the icon, which gives the pointer more room to hit.
    button->setFixedSize(px(scaledWidth(kCopyIcon) + AppSpacing::sm()), px(scaledWidth(kCopyIcon) + AppSpacing::sm()));
    QObject::connect(button, &QAbstractButton::clicked, parent, [parent, text] { copyWithToast(parent, text); });
    return button;
}

}  // namespace

QString InviteCodePage::downloadAddress() {
    const auto& node = NodeService::instance().currentNode();
    // A base address of nothing but spaces counts as absent and leads to the built-in address;
    // otherwise the surrounding spaces are removed.
    if (node && !node->baseUrl.trimmed().isEmpty()) return node->baseUrl.trimmed();
    return build::inviteWebBase();
}

InviteCodePage::InviteCodePage(QWidget* parent)
    : QrPage(QStringLiteral("邀请码"), true, QStringLiteral("vontu_invite_"), parent) {
    setObjectName(QStringLiteral("InviteCodePage"));
    // Called from this constructor's body, where virtual calls already reach the showUser defined
    // here; from the base constructor they would not.
    followCurrentUser();
}

void InviteCodePage::showUser(const QVariantMap& user) {
    const QString address = downloadAddress();
    QrCodeView* code = nullptr;
    QWidget* card = buildCard(OwnQrProfile::from(user).inviteCode, address, &code);
    CardLayout layout;
    layout.below = {buildDownloadRow(address)};
    // Leaves the fixed card width plus one medium gap on either side.
    layout.maxWidth = px(scaledWidth(kCardWidth) + 2 * AppSpacing::md());
    showCard(card, code, layout);
}

// The code pointer must be valid, as it is written to without a check. The card is returned
// without a parent, for the caller to place.
QWidget* InviteCodePage::buildCard(const QString& inviteCode, const QString& address, QrCodeView** code) {
    auto* card = new InviteCardFace;
    card->setFixedWidth(px(scaledWidth(kCardWidth)));
    auto* column = new QVBoxLayout(card);
    // The top margin is 110 at a scale of 1, while the gradient reaches down to 320, so the QR
    // code begins on the coloured part and ends on the white.
    column->setContentsMargins(px(AppSpacing::xl()), px(scaledHeight(kBanner) * 0.55), px(AppSpacing::xl()), px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::md()));
    *code = new QrCodeView(address, scaledWidth(kInviteCodeQrSide), card);
    (*code)->setColors(AppColors::darkGrey(), AppColors::primary());
    column->addWidget(new QrField(*code, QrField::Frame::rounded, card), 0, Qt::AlignHCenter);
    auto* label = plainLabel(QStringLiteral("邀请码"), AppTextStyles::regular14().font, AppColors::textSecondary(), card);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(px(AppSpacing::sm()));
    // Equal stretches at both ends keep the code and its button centred together as one group.
    codeRow->addStretch(1);
    QFont big = AppTextStyles::semibold24().font;
    // Two extra pixels between characters make the code easier to read out and type.
    big.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    auto* shownCode = plainLabel(inviteCode, big, AppColors::textPrimary(), card);
    shownCode->setObjectName(QStringLiteral("inviteCode"));
    codeRow->addWidget(shownCode);
    codeRow->addWidget(copyButton(QStringLiteral("复制邀请码"), inviteCode, card));
    codeRow->addStretch(1);
    column->addLayout(codeRow);
    return card;
}

QWidget* InviteCodePage::buildDownloadRow(const QString& address) {
    auto* row = new CardFace(AppRadius::md());
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(px(AppSpacing::lg()), px(AppSpacing::md()), px(AppSpacing::md()), px(AppSpacing::md()));
    line->setSpacing(px(AppSpacing::sm()));
    line->addWidget(plainLabel(QStringLiteral("下载链接："), AppTextStyles::regular14().font, AppColors::textSecondary(), row));
    auto* shown = new ElidedText(address, AppTextStyles::regular14().font, AppColors::primary(), 1, row);
    shown->setObjectName(QStringLiteral("downloadAddress"));
    line->addWidget(shown, 1);
    // The button gets the full address rather than the label's text, so what is copied does not
    // depend on how much of it fits in the row.
    line->addWidget(copyButton(QStringLiteral("复制下载链接"), address, row));
    return row;
}

}  // namespace vontu
