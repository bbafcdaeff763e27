/*
 * Shows a title bar over one centred status line and passes the address on to the browser. The
 * constructor only builds the layout; showEvent parses the address, checks it and picks the
 * message, so creating the page opens nothing.
 */
#include "shell/web_view_page.h"

#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/external_links.h"
#include "shell/page_title_bar.h"

#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace vontu {

namespace {
PageTitleBar::Options barOptions(const QString& title) {
    PageTitleBar::Options options;
    options.title = title;
    options.background = AppColors::white();
    return options;
}
}  // namespace

WebViewPage::WebViewPage(const QString& title, const QString& address, QWidget* parent)
    : QWidget(parent),
      _titleText(title),
      _address(address),
      _titleBar(new PageTitleBar(barOptions(title), this)),
      _status(new QLabel(this)) {
    // An empty title still gives assistive technology a name, while the title bar receives the
    // title as it is.
    setAccessibleName(title.isEmpty() ? QStringLiteral("网页") : title);
    // A plain child widget does not paint its palette's window colour without this.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    _status->setTextFormat(Qt::PlainText);
    _status->setAlignment(Qt::AlignCenter);
    _status->setWordWrap(true);
    _status->setFont(AppTextStyles::regular15().font);
    QPalette statusPalette = _status->palette();
    statusPalette.setColor(QPalette::WindowText, AppColors::textSecondary());
    _status->setPalette(statusPalette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_titleBar);
    // The stretch gives the label all the height left below the bar, which centres its text in the
    // page.
    column->addWidget(_status, 1);
}

void WebViewPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events also come when the page returns after being hidden; the browser must not open
    // again then.
    if (_opened) return;
    _opened = true;
    const QUrl url(_address, QUrl::TolerantMode);
    // One check decides both the message and the opening, so the two cannot disagree.
    const bool supported = isOpenableExternalUrl(url);
    _status->setText(supported ? QStringLiteral("正在跳转外部浏览器...") : QStringLiteral("不支持的链接"));
    _status->setAccessibleName(_status->text());
    if (supported) openExternalUrl(url);
}

}  // namespace vontu
