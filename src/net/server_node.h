#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace vontu {

// One deployment of the IM server: its API, link, web and latency-probe addresses.
struct ServerNode {
    QString id;
    QString name;
    QString appServerUrl;
    QString websocketUrl;
    QString baseUrl;
    QString speedTestUrl;
    std::optional<QString> ossPublicEndpoint;

    // The seven keys; strings or null (null or missing: ""; the endpoint stays none). Any other
    // type throws NodeConfigError.
    static ServerNode fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // A node whose API, link or web address contains "test" (any case) is a staging node.
    bool isStaging() const;
    // Plain http:// or ws:// towards a host that is not this machine.
    bool hasPlainRemoteAddress() const;

    bool operator==(const ServerNode&) const = default;
};

class NodeConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The preferred region of the node race: china when set, else international. Nothing in the
// desktop program sets it.
struct RegionFlags {
    static bool& inChina() {
        static bool flag = false;
        return flag;
    }
};

}  // namespace vontu
