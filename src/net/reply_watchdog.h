#pragma once

#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace vontu {

class Timer;

// Time limits of one network reply on the injectable clock: opening the connection (until the
// request is on its way), sending the body, and the quiet time while waiting for the answer and
// between its chunks. When one runs out the reply is aborted and timedOut() tells which.
class ReplyWatchdog final : public QObject {
    Q_OBJECT
public:
    enum class Limit { none, connect, send, receive };

    ReplyWatchdog(QNetworkReply* reply, int connectMs, int sendMs, int receiveMs, bool hasBody);
    ~ReplyWatchdog() override;

    Limit timedOut() const { return _expired; }

private:
    void connected();
    void uploaded(qint64 sent, qint64 total);
    void activity();
    void expire(Limit limit);
    void stopAll();

    QPointer<QNetworkReply> _reply;
    Timer* _connect = nullptr;
    Timer* _send = nullptr;
    Timer* _receive = nullptr;
    int _receiveMs;
    bool _hasBody;
    bool _connected = false;
    bool _sent = false;
    Limit _expired = Limit::none;
};

}  // namespace vontu
