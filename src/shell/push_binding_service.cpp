#include "shell/push_binding_service.h"

#include "net/api_client.h"
#include "platform/async.h"

#include <QUrl>
#include <QUrlQuery>

namespace vontu {

PushBindingService& PushBindingService::instance() {
    static PushBindingService service;
    return service;
}

QCoro::Task<> PushBindingService::activate(QString bindingUid) {
    // Whether the server took it does not matter to anyone here. The request is built before the
    // co_await: temporaries inside an awaited expression are not safe with this compiler.
    const QString path = QStringLiteral("/api/push/pushda/active");
    QVariantMap body;
    body.insert(QStringLiteral("bindingUid"), bindingUid);
    QCoro::Task<ApiResult> request = ApiClient::instance().post(path, body);
    co_await std::move(request);
}

QString PushBindingService::bindingUidOf(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) return {};
    return QUrlQuery(url).queryItemValue(QStringLiteral("binding_uid"), QUrl::FullyDecoded).trimmed();
}

bool PushBindingService::activateFromLink(const QString& link) {
    const QString binding = bindingUidOf(link);
    if (binding.isEmpty()) return false;
    fireAndForget(activate(binding), QStringLiteral("PushBindingService.activate"));
    return true;
}

}  // namespace vontu
