#include "shell/open_link_page.h"

#include "shell/app_navigator.h"
#include "shell/app_toast.h"
#include "shell/desktop_panel_controller.h"
#include "shell/external_links.h"
#include "shell/in_app_web_page.h"
#include "shell/navigator.h"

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
    // The web page hands the address over and goes back after its first frame. A view outside
    // any navigator (a detached preview) has nowhere to show it: the browser still gets the link.
    const bool placeable = isWideLayout(context) ? DesktopPanelScope::maybeControllerOf(context) != nullptr : Navigator::of(context) != nullptr;
    if (!placeable) {
        openExternalUrl(url);
        return;
    }
    pushInAppWebPage(context, QString(), trimmed);
}

}  // namespace vontu
