#include "contacts/invite_code_page.h"

#include "contacts/my_qr_code_page.h"
#include "contacts/qr_code_view.h"
#include "contacts/qr_page_parts.h"
#include "messaging/ws_service.h"
#include "net/node_service.h"
#include "platform/async.h"
#include "platform/build_settings.h"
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
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kQrSide = 264;      // design units
constexpr double kCardWidth = 360;   // design units
constexpr double kBanner = 200;      // design units: the coloured upper part
constexpr double kCopyIcon = 20;     // design units

int px(double v) {
    return static_cast<int>(std::lround(v));
}

// The invite card's face: a gradient in its upper part with a large faint emblem, white below.
class InviteCardFace final : public QWidget {
public:
    InviteCardFace() = default;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath face;
        face.addRoundedRect(QRectF(rect()), AppRadius::lg(), AppRadius::lg());
        painter.fillPath(face, Qt::white);
        painter.save();
        painter.setClipPath(face);
        const QRectF banner(0, 0, width(), std::min<double>(height(), scaledHeight(kBanner) * 1.6));
        QLinearGradient gradient(banner.topLeft(), banner.bottomRight());
        gradient.setColorAt(0, AppColors::primary());
        gradient.setColorAt(1, AppColors::primary().lighter(150));
        painter.fillRect(banner, gradient);
        // The emblem: two faint rings, large, off the right edge.
        painter.setPen(QPen(AppColors::withOpacity(Qt::white, 0.14), scaledWidth(18)));
        const double r = banner.height() * 0.55;
        painter.drawEllipse(QPointF(banner.right() - r * 0.4, banner.top() + r * 0.7), r, r);
        painter.drawEllipse(QPointF(banner.right() - r * 0.4, banner.top() + r * 0.7), r * 0.55, r * 0.55);
        painter.restore();
    }
};

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAccessibleName(text);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

IconButton* copyButton(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new IconButton(AppIcon::copy, scaledWidth(kCopyIcon), AppColors::primary(), name, parent);
    button->setFixedSize(px(scaledWidth(kCopyIcon) + AppSpacing::sm()), px(scaledWidth(kCopyIcon) + AppSpacing::sm()));
    QObject::connect(button, &QAbstractButton::clicked, parent, [parent, text] { copyWithToast(parent, text); });
    return button;
}

}  // namespace

QString InviteCodePage::downloadAddress() {
    const auto& node = NodeService::instance().currentNode();
    if (node && !node->baseUrl.trimmed().isEmpty()) return node->baseUrl.trimmed();
    return build::inviteWebBase();
}

InviteCodePage::InviteCodePage(QWidget* parent)
    : QWidget(parent), _body(new QVBoxLayout), _saver(new QrCardSaver(this, QStringLiteral("vontu_invite_"))) {
    setObjectName(QStringLiteral("InviteCodePage"));
    setAccessibleName(QStringLiteral("邀请码"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new QrPageHeader(QStringLiteral("邀请码"), true, this));
    column->addLayout(_body, 1);
    connect(_saver, &QrCardSaver::savingChanged, this, [this](bool saving) {
        if (_save) _save->setSaving(saving);
    });
    auto& holder = WsService::instance().currentUserNotifier();
    holder.listen(this, [this](const std::optional<QVariantMap>& user) { rebuild(user.value_or(QVariantMap())); });
    rebuild(holder.value().value_or(QVariantMap()));
}

void InviteCodePage::rebuild(const QVariantMap& user) {
    if (_content && user == _shown) return;
    _shown = user;
    if (_content) {
        _body->removeWidget(_content);
        _content->deleteLater();
    }
    _card = nullptr;
    _qr = nullptr;
    _save = nullptr;
    _saver->setBoundary(nullptr);
    if (user.isEmpty()) {
        _content = centredSpinner(this);
        _body->addWidget(_content);
        return;
    }
    const QString address = downloadAddress();
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::lg()));
    auto* holder = new QWidget(inner);
    holder->setMaximumWidth(px(scaledWidth(kCardWidth) + 2 * AppSpacing::md()));
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    holderColumn->setSpacing(px(AppSpacing::lg()));
    auto* boundary = new CardBoundary(buildCard(OwnQrProfile::from(user).inviteCode, address), holder);
    _saver->setBoundary(boundary);
    holderColumn->addWidget(boundary);
    holderColumn->addWidget(buildDownloadRow(address));
    _save = new QrSaveButton(false, holder);
    _save->setSaving(_saver->isSaving());
    connect(_save, &QPushButton::clicked, this, [this] { fireAndForget(_saver->save(), QStringLiteral("InviteCodePage.save")); });
    holderColumn->addWidget(_save);
    column->addWidget(holder, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(inner);
    scroll->viewport()->setAutoFillBackground(false);
    _content = scroll;
    _body->addWidget(_content);
}

QWidget* InviteCodePage::buildCard(const QString& inviteCode, const QString& address) {
    auto* card = new InviteCardFace;
    card->setFixedWidth(px(scaledWidth(kCardWidth)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(px(AppSpacing::xl()), px(scaledHeight(kBanner) * 0.55), px(AppSpacing::xl()), px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::md()));
    _qr = new QrCodeView(address, scaledWidth(kQrSide), card);
    _qr->setColors(AppColors::darkGrey(), AppColors::primary());
    column->addWidget(new QrField(_qr, QrField::Frame::rounded, card), 0, Qt::AlignHCenter);
    auto* label = plainLabel(QStringLiteral("邀请码"), AppTextStyles::regular14().font, AppColors::textSecondary(), card);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(px(AppSpacing::sm()));
    codeRow->addStretch(1);
    QFont big = AppTextStyles::semibold24().font;
    big.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    auto* code = plainLabel(inviteCode, big, AppColors::textPrimary(), card);
    code->setObjectName(QStringLiteral("inviteCode"));
    codeRow->addWidget(code);
    codeRow->addWidget(copyButton(QStringLiteral("复制邀请码"), inviteCode, card));
    codeRow->addStretch(1);
    column->addLayout(codeRow);
    _card = card;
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
    line->addWidget(copyButton(QStringLiteral("复制下载链接"), address, row));
    return row;
}

}  // namespace vontu
