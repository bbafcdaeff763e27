#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vontu {

// The engine's broadcast streams: the signals below. They keep no history and are delivered after
// the emitting step has returned, in emission order across all streams: listeners subscribe with
// listen(). Only the engine emits on them.
//
// A listener's deliveries do not each go through the event queue: every emission queues a call
// here, and the calls of one turn of the event loop are made from one posted event (a frame of
// the link emits once or more, and each posted event costs an allocation, the queue's lock and,
// with the GLib loop, a write to its wake-up descriptor). A listener whose context lives on
// another thread gets its call through that thread's event queue, as a queued connection.
class WsStreams : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WsStreams() override;

    // Subscribes fn to one of the streams, called from the event loop (never inside dispatch)
    // while context lives. fn may take fewer of the signal's values than it carries, as with a
    // connection; cutting the connection stops the calls of later emissions.
    template <typename... Args, typename Fn>
    QMetaObject::Connection listen(void (WsStreams::*signal)(Args...), const QObject* context, Fn&& fn) {
        auto call = std::make_shared<std::decay_t<Fn>>(std::forward<Fn>(fn));
        return QObject::connect(
            this, signal, context,
            [this, guard = QPointer<const QObject>(context), call](Args... args) {
                queueDelivery(guard, [call, values = std::make_tuple(std::decay_t<Args>(args)...)] {
                    callWithLeading(*call, values);
                });
            },
            Qt::DirectConnection);
    }

signals:
    // Messages of the message family, "profile_updated", every "error", "message_deleted_local".
    void syncEventStream(const QVariantMap& message);
    void groupEventStream(const QVariantMap& message);
    void walletEventStream(const QVariantMap& message);
    void sessionEventStream(const QVariantMap& message);
    void pinEventStream(const QVariantMap& message);
    void userInfoStream(const QVariantMap& message);
    // Every message no route took (meeting signals and any type not named elsewhere).
    void eventStream(const QVariantMap& message);
    void callEventStream(const QVariantMap& message);
    // The "data" maps of friend requests and acceptances.
    void friendEventStream(const QVariantMap& data);
    void friendListChangedStream();
    void typingStream(const QVariantMap& data);
    void presenceStream(const QVariantMap& data);
    void momentDeletedStream(const QString& momentId);
    void forceLogoutStream(const QString& reason);
    void authSuccessStream();
    void groupSettingsStream(const QVariantMap& data);
    void groupReadStream(const QVariantMap& data);
    void unackedOnDisconnectStream(const QStringList& clientMessageIds);
    void newDeviceLoginStream(const QVariantMap& data);

private:
    struct Delivery {
        QPointer<const QObject> context;
        std::function<void()> call;
    };

    // fn called with as many of the leading values as it takes.
    template <typename Fn, typename Tuple, size_t N = std::tuple_size_v<Tuple>>
    static void callWithLeading(Fn& fn, const Tuple& values) {
        if constexpr (N == 0) {
            std::invoke(fn);
        } else if constexpr ([]<size_t... I>(std::index_sequence<I...>) {
                                 return std::is_invocable_v<Fn&, const std::tuple_element_t<I, Tuple>&...>;
                             }(std::make_index_sequence<N>{})) {
            [&]<size_t... I>(std::index_sequence<I...>) { std::invoke(fn, std::get<I>(values)...); }(std::make_index_sequence<N>{});
        } else {
            callWithLeading<Fn, Tuple, N - 1>(fn, values);
        }
    }

    void queueDelivery(const QPointer<const QObject>& context, std::function<void()> call);
    // Makes the calls queued so far; calls queued meanwhile wait for the next posted event.
    void deliver();
    static void deliverAll(std::vector<Delivery>& deliveries);

    std::vector<Delivery> _deliveries;
};

}  // namespace vontu
