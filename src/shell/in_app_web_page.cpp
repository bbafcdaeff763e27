/*
 * Shows a titled page whose only work is to pass its address to the system browser and then leave.
 * The constructor builds the page with the refusal text already in place; the first show with an
 * accepted address replaces that text and launches the link. The following paint then schedules
 * the way back. Two flags carry this sequence: _launched is set by the show and _closing by the
 * paint, and each is set once.
 */
#include "shell/in_app_web_page.h"

#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/external_links.h"
#include "shell/page_title_bar.h"
#include "shell/plain_label.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace vontu {

InAppWebPage::InAppWebPage(const QString& title, const QString& address, QWidget* parent)
    : QWidget(parent), _title(title), _address(address) {
    setAccessibleName(title.isEmpty() ? QStringLiteral("网页") : title);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    QPalette headerPalette = header->palette();
    headerPalette.setColor(QPalette::Window, AppColors::white());
    header->setPalette(headerPalette);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(static_cast<int>(scaledWidth(6)), static_cast<int>(scaledHeight(8)),
                            static_cast<int>(AppSpacing::lg()), static_cast<int>(scaledHeight(10)));
    auto* back = new IconButton(AppIcon::back, scaledWidth(24), AppColors::textPrimary(), QStringLiteral("返回"), header);
    connect(back, &QAbstractButton::clicked, this, [this] { AppNavigator::back(this); });
    row->addWidget(back);
    QLabel* titleLabel = plainLabel(title, AppTextStyles::semibold17().font, AppColors::textPrimary(), header);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    // Caps the wrapped title at two lines plus 2 pixels: with a line spacing of 20 that is 42, so
    // a long title cannot push the body down.
    titleLabel->setMaximumHeight(QFontMetrics(titleLabel->font()).lineSpacing() * 2 + 2);
    titleLabel->setAccessibleName(title);
    row->addWidget(titleLabel, 1);
    // The second button of the header has no action on the desktop.
    auto* more = new IconButton(AppIcon::refresh, scaledWidth(20), AppColors::textTertiary(), QStringLiteral("更多"), header);
    // Disabled, yet still in the row, where it balances the back button so that the title stays
    // near the centre.
    more->setEnabled(false);
    row->addWidget(more);
    column->addWidget(header);

    auto* body = new QWidget(this);
    auto* centre = new QVBoxLayout(body);
    centre->addStretch(1);
    QLabel* icon = iconTile(AppIcon::discover, scaledWidth(48), 0, QColor(Qt::transparent), scaledWidth(48),
                            AppColors::textSecondary(), body);
    centre->addWidget(icon, 0, Qt::AlignHCenter);
    centre->addSpacing(static_cast<int>(AppSpacing::lg()));
    // The refusal is the starting text, so an address that is turned down needs no branch of its
    // own in showEvent.
    _status = plainLabel(QStringLiteral("不支持的链接"), AppTextStyles::regular15().font, AppColors::textTertiary(), body);
    _status->setAlignment(Qt::AlignCenter);
    _status->setAccessibleName(_status->text());
    centre->addWidget(_status, 0, Qt::AlignHCenter);
    centre->addStretch(1);
    column->addWidget(body, 1);
}

QString InAppWebPage::statusText() const {
    return _status->text();
}

void InAppWebPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it reappears; without this test, coming back to the
    // page would open the browser again.
    if (_launched) return;
    // StrictMode leaves the url invalid when the address is malformed, where the tolerant mode
    // would try to mend it.
    const QUrl url(_address, QUrl::StrictMode);
    // Only web addresses leave the program: a link from a message or a QR code must not start a
    // local file or another program's scheme.
    if (!isOpenableExternalUrl(url)) return;
    // Set before the browser is called, so that a show event arriving during that call finds the
    // launch already made.
    _launched = true;
    _status->setText(QStringLiteral("正在跳转外部浏览器..."));
    _status->setAccessibleName(_status->text());
    openExternalUrl(url);
}

void InAppWebPage::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // After the first frame a page that handed its link over goes back; one that refused its
    // link stays, so that its text says why nothing opened.
    if (_closing || !_launched) return;
    // Paint events repeat; the flag lets just one of them schedule the return.
    _closing = true;
    // Going back changes the widget tree, which must not happen inside a paint event. The zero
    // timer puts it off until control is back in the event loop.
    QTimer::singleShot(0, this, [self = QPointer<InAppWebPage>(this)] {
        // A page hidden in the meantime stays out of it, so that the step back is not taken on
        // behalf of whatever is showing by then.
        if (self && self->isVisible()) AppNavigator::back(self);
    });
}

void pushInAppWebPage(const QWidget* context, const QString& title, const QString& address) {
    AppNavigator::openPage(context, new InAppWebPage(title, address));
}

}  // namespace vontu
