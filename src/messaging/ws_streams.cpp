#include "messaging/ws_streams.h"

#include <QCoreApplication>
#include <QThread>

namespace vontu {

WsStreams::~WsStreams() {
    if (_deliveries.empty()) return;
    // Events posted to a listener outlived the engine that emitted them; so do these calls.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto pending = std::make_shared<std::vector<Delivery>>(std::move(_deliveries));
    QMetaObject::invokeMethod(app, [pending] { deliverAll(*pending); }, Qt::QueuedConnection);
}

void WsStreams::queueDelivery(const QPointer<const QObject>& context, std::function<void()> call) {
    _deliveries.push_back(Delivery{context, std::move(call)});
    if (_deliveries.size() == 1) QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void WsStreams::deliver() {
    std::vector<Delivery> now;
    now.swap(_deliveries);
    // A listener may end the engine: nothing of this object is used below.
    deliverAll(now);
}

void WsStreams::deliverAll(std::vector<Delivery>& deliveries) {
    for (Delivery& delivery : deliveries) {
        const QObject* context = delivery.context.data();
        if (!context) continue;
        if (context->thread() != QThread::currentThread()) {
            QMetaObject::invokeMethod(const_cast<QObject*>(context), std::move(delivery.call), Qt::QueuedConnection);
            continue;
        }
        delivery.call();
    }
}

}  // namespace vontu
