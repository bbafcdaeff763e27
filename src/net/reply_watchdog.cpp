/*
 * Guards one QNetworkReply with single-shot timers that follow each other: connect, send if there
 * is a body, then receive. The reply's signals drive connected(), uploaded() and activity(), and
 * _connected and _sent let each phase end only once. The watchdog is a child of the reply, so
 * timedOut() must be read before the reply is deleted.
 */
#include "net/reply_watchdog.h"

#include "platform/clock.h"

#include <QNetworkReply>

namespace vontu {

ReplyWatchdog::ReplyWatchdog(QNetworkReply* reply, int connectMs, int sendMs, int receiveMs, bool hasBody)
    : QObject(reply), _reply(reply), _receiveMs(receiveMs), _hasBody(hasBody) {
    _connect = new Timer(this);
    _connect->setSingleShot(true);
    connect(_connect, &Timer::timeout, this, [this] { expire(Limit::connect); });
    _connect->start(connectMs);
    if (hasBody) {
        _send = new Timer(this);
        _send->setSingleShot(true);
        connect(_send, &Timer::timeout, this, [this] { expire(Limit::send); });
        _send->setInterval(sendMs);
    }
    _receive = new Timer(this);
    _receive->setSingleShot(true);
    connect(_receive, &Timer::timeout, this, [this] { expire(Limit::receive); });
    _receive->setInterval(receiveMs);

    // The connection counts as open once TLS is up (https) or, for plain http, which goes to this
    // machine only, once the socket starts connecting: the toolkit reports nothing in between.
    connect(reply, &QNetworkReply::requestSent, this, &ReplyWatchdog::connected);
    connect(reply, &QNetworkReply::encrypted, this, &ReplyWatchdog::connected);
    if (reply->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        connect(reply, &QNetworkReply::socketStartedConnecting, this, &ReplyWatchdog::connected);

    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyWatchdog::uploaded);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatchdog::activity);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWatchdog::activity);
    connect(reply, &QNetworkReply::finished, this, &ReplyWatchdog::stopAll);
}

ReplyWatchdog::~ReplyWatchdog() = default;

void ReplyWatchdog::connected() {
    if (_connected) return;
    _connected = true;
    _connect->stop();
    if (_hasBody && !_sent) {
        _send->start();
    } else {
        _receive->start(_receiveMs);
    }
}

void ReplyWatchdog::uploaded(qint64 sent, qint64 total) {
    // Bytes on their way prove that the connection is open, even if no other signal has said so
    // yet.
    if (sent > 0) connected();
    if (!_hasBody || _sent) return;
    if (total > 0 && sent >= total) {
        _sent = true;
        _send->stop();
        _receive->start(_receiveMs);
    } else if (_send->isActive()) {
        _send->start();  // the limit is for a stalled upload, not for a large one
    }
}

// An answer can begin before the upload is complete, which ends the send phase early. Each call
// restarts the receive timer, so chunks 4 s apart do not trip a 5 s limit.
void ReplyWatchdog::activity() {
    connected();
    if (_hasBody && !_sent) {
        _sent = true;
        if (_send) _send->stop();
    }
    _receive->start(_receiveMs);
}

void ReplyWatchdog::expire(Limit limit) {
    if (_expired != Limit::none) return;
    // Recorded before abort(), which emits finished(): a listener that asks timedOut() there must
    // already see the reason.
    _expired = limit;
    stopAll();
    if (_reply) _reply->abort();
}

void ReplyWatchdog::stopAll() {
    _connect->stop();
    if (_send) _send->stop();
    _receive->stop();
}

}  // namespace vontu
