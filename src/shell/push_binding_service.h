#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vontu {

// Activates on the server the push binding that an opened link carries ("binding_uid").
// Fire-and-forget: the result is not looked at and nothing reaches the user.
class PushBindingService final {
public:
    static PushBindingService& instance();

    QCoro::Task<> activate(QString bindingUid);
    // The non-empty "binding_uid" of a link's query, or an empty text.
    static QString bindingUidOf(const QString& link);
    // Starts activate() when the link carries a binding; true when it did.
    bool activateFromLink(const QString& link);

private:
    PushBindingService() = default;
};

}  // namespace vontu
