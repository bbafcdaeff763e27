#include "shell/open_link_page.h"

#include "shell/app_toast.h"
#include "shell/external_links.h"

#include <QUrl>

namespace vontu {

void openLinkPage(const QWidget* context, const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) return;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || !isOpenableExternalUrl(url)) {
        AppToast::show(context, QStringLiteral("不支持的链接"));
        return;
    }
    openExternalUrl(url);
}

}  // namespace vontu
