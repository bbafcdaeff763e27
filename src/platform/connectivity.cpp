#include "platform/connectivity.h"

#include <QNetworkInformation>

namespace vontu {

Connectivity& Connectivity::instance() {
    static Connectivity connectivity;
    return connectivity;
}

std::unique_ptr<Connectivity> Connectivity::manual() {
    std::unique_ptr<Connectivity> connectivity(new Connectivity());
    connectivity->_started = true;  // never subscribes to the system
    return connectivity;
}

void Connectivity::start() {
    if (_started) return;
    _started = true;
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;
    auto* info = QNetworkInformation::instance();
    if (!info) return;
    _online = info->reachability() != QNetworkInformation::Reachability::Disconnected;
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
        // Unknown counts as online: a backend that cannot tell must not keep the link down.
        deliver(r != QNetworkInformation::Reachability::Disconnected);
    });
}

void Connectivity::deliver(bool online) {
    _online = online;
    emit changed(online);
}

}  // namespace vontu
