// The HTTP transport of the crash-report client: events are posted as JSON, one at a time, from
// a bounded queue on the main event loop. Nothing waits for it; when the server cannot be
// reached the events are dropped with one line per outage.

#include "platform/crash_client.h"

#include "platform/async.h"
#include "platform/tls_trust.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstdio>
#include <deque>

namespace vontu {

namespace {

constexpr int kSendTimeoutMs = 15000;

// One POST runs at a time: send() and each finished reply call pump(), which starts the next event
// or, with nothing left, completes the flush() waiters.
class HttpCrashTransport final : public CrashTransport {
public:
    // A limit below 1 becomes 1, since with 0 send() would find the queue full every time and drop
    // every event.
    HttpCrashTransport(CrashEndpoint endpoint, CrashClientOptions options)
        : _endpoint(std::move(endpoint)), _log(options.log), _release(options.release),
          _maxQueued(std::max(1, options.maxQueuedEvents)) {}

    void send(const CrashEvent& event) override {
        // The event in flight has already left the queue, so a limit of 30 allows 31 pending in
        // all. When it is full the new event is dropped and the older ones stay.
        if (static_cast<int>(_queue.size()) >= _maxQueued) {
            if (!_overflowReported) log(QStringLiteral("[vcrash] queue full, dropping events"));
            _overflowReported = true;
            return;
        }
        _queue.push_back(QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact));
        pump();
    }

    QCoro::Task<> flush() override {
        if (_queue.empty() && !_inFlight) co_return;
        Completion<> idle;
        // pump() completes this once it finds the queue empty, so events sent after the flush()
        // call also hold the waiter back.
        _idleWaiters.push_back(idle);
        co_await idle;
    }

private:
    void log(const QString& line) const {
        if (_log) {
            _log(line);
        } else {
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        }
    }

    void pump() {
        if (_inFlight) return;
        if (_queue.empty()) {
            // Moved out first, so that a waiter calling flush() again would add to the member and
            // not to the vector being walked.
            auto waiters = std::move(_idleWaiters);
            _idleWaiters.clear();
            for (auto& w : waiters) w.complete();
            return;
        }
        if (!_manager) {
            if (const QString trust = ensureTlsTrust(); !trust.isEmpty()) log(trust);
            _manager = std::make_unique<QNetworkAccessManager>();
        }
        QNetworkRequest request(_endpoint.storeUrl);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("X-VCrash-Auth", "vcrash_version=1, vcrash_client=vontu/" + _release.toUtf8() +
                                                  ", vcrash_key=" + _endpoint.publicKey.toUtf8());
        // A stalled request ends with an error, so finished still arrives and the queue moves on.
        request.setTransferTimeout(kSendTimeoutMs);
        QNetworkReply* reply = _manager->post(request, _queue.front());
        // Taken off before the outcome is known: a failed event is not tried again.
        _queue.pop_front();
        _inFlight = true;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            reply->deleteLater();
            // Must come before the pump() below, which would otherwise return at once and leave
            // the queue standing.
            _inFlight = false;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
                if (_outage) log(QStringLiteral("[vcrash] server reachable again"));
                _outage = false;
                // Only a successful send lets the next full queue be reported again.
                _overflowReported = false;
            } else if (!_outage) {
                // Three HTTP 503 answers in a row log one line, and a later 200 logs the recovery.
                // Without an HTTP response the status is 0 and the reply's error text is logged
                // instead.
                _outage = true;
                log(QStringLiteral("[vcrash] cannot send to the crash-report server (%1), dropping events")
                        .arg(status > 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString()));
            }
            pump();
        });
    }

    CrashEndpoint _endpoint;
    std::function<void(const QString&)> _log;
    QString _release;
    int _maxQueued;
    std::unique_ptr<QNetworkAccessManager> _manager;
    std::deque<QByteArray> _queue;
    bool _inFlight = false;
    bool _outage = false;
    bool _overflowReported = false;
    std::vector<Completion<>> _idleWaiters;
};

}  // namespace

std::unique_ptr<CrashTransport> makeHttpCrashTransport(const CrashEndpoint& endpoint, const CrashClientOptions& options) {
    return std::make_unique<HttpCrashTransport>(endpoint, options);
}

}  // namespace vontu
