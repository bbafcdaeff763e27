/*
 * Fetches one address with a GET and answers with a PlainDownload, holding the body in memory or
 * passing it to a ChunkWriter. Both public entry points run download(), which sets up the request,
 * attaches handlers to the reply and then waits for it to end. A handler that must stop the
 * transfer first records why in a shared flag and then aborts; after the wait the flags are read
 * ahead of the generic network error to choose the error text. With a writer, a further wait lets
 * it finish the file before success is reported.
 */
#include "media/plain_download.h"

#include "diagnostics/app_log.h"
#include "media/chunk_writer.h"

#include "net/api_helpers.h"
#include "net/api_types.h"
#include "net/reply_watchdog.h"
#include "platform/async.h"
#include "platform/tls_trust.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <memory>

namespace vontu {

namespace {
constexpr int kMaxRedirects = 5;
constexpr int kConnectTimeoutMs = 15 * 1000;
constexpr int kReceiveTimeoutMs = 30 * 1000;
constexpr qint64 kSinkBufferBytes = 256 * 1024;
constexpr qint64 kProgressSteps = 1000;
constexpr qint64 kUnknownLengthStepBytes = 1024 * 1024;

PlainDownload downloadFailed(const QString& error) {
    PlainDownload d;
    d.error = error;
    return d;
}
}  // namespace

// Asked for the first address and again for each redirect target, so an https address cannot lead
// on to plain http at another host.
bool isPlainDownloadAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QString loggableAddress(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

QNetworkAccessManager* plainDownloadClient() {
    static QNetworkAccessManager* manager = [] {
        auto* m = new QNetworkAccessManager();
        // Without a cookie jar no cookie is kept from one download to the next.
        m->setCookieJar(nullptr);
        return m;
    }();
    return manager;
}

namespace {

QCoro::Task<PlainDownload> download(QNetworkAccessManager* manager, QUrl url, ChunkWriter* sink, qint64 maxBytes,
                                    int receiveMs, PlainDownloadControl control) {
    if (!isPlainDownloadAllowed(url)) {
        co_return downloadFailed(url.isValid() && !url.isEmpty() ? QStringLiteral("不支持的地址: ") + loggableAddress(url)
                                                         : QStringLiteral("无效的地址"));
    }
    QNetworkRequest request(url);
    // Under this policy a redirect is followed only after redirectAllowed() is emitted, which the
    // redirected handler below does for permitted targets.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // The default configuration is the program's own only once its trust is applied: a picture on
    // the login page (a saved account's) may be the process's first connection.
    if (const QString trust = ensureTlsTrust(); !trust.isEmpty()) appLog(trust);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    QPointer<QNetworkReply> reply = manager->get(request);

    // Held by shared pointers because the handlers live as long as the reply and can outlast this
    // coroutine. Each flag is set before abort(), which can emit finished at once.
    auto tooLarge = std::make_shared<bool>(false);
    auto refusedRedirect = std::make_shared<QUrl>();
    QNetworkReply* raw = reply.data();
    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, refusedRedirect](const QUrl& to) {
        // The target may be relative, so it is resolved against the current address before it is
        // judged.
        const QUrl target = raw->url().resolved(to);
        if (isPlainDownloadAllowed(target)) {
            emit raw->redirectAllowed();
        } else {
            *refusedRedirect = target;
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, tooLarge, maxBytes](qint64 received, qint64 total) {
        // total is -1 when the length is unknown, so then only the received count can trip the
        // limit.
        if (received > maxBytes || total > maxBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    // Into a writer, progress counts what was handed to it (below): the reply's own signal comes at
    // most every 100 ms, so at a stall its last value can lag megabytes behind what arrived.
    if (control.onProgress && !sink) QObject::connect(raw, &QNetworkReply::downloadProgress, raw, control.onProgress);
    auto cancelled = std::make_shared<bool>(false);
    if (control.cancel) {
        // The signal reports only a later cancel, so an earlier one is looked up here. This
        // abort() can end the reply before finished is connected, which is why isFinished() is
        // tested before the wait.
        if (control.cancel->isCancelled()) {
            *cancelled = true;
            raw->abort();
        }
        QObject::connect(control.cancel.get(), &ApiCancelToken::cancelled, raw, [raw, cancelled] {
            *cancelled = true;
            raw->abort();
        });
    }
    auto sinkFailed = std::make_shared<QString>();
    // What was handed to the writer, reported a thousandth of the body at a time (a step of that
    // size without a length), so a fast download does not repaint its page for every chunk.
    auto taken = std::make_shared<qint64>(0);
    auto reported = std::make_shared<qint64>(-1);
    auto reportTaken = [raw, taken, reported, onProgress = control.onProgress](bool last) {
        if (!onProgress || *taken == *reported) return;
        bool known = false;
        const qint64 total = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        // With a total of 5,000,000 the step is 5,000: after a report at 9,000 (step 1), 12,000
        // (step 2) is reported and 14,000 is not. The minimum of 1 keeps a body under 1,000 bytes
        // from causing a division by zero.
        const qint64 step = known && total > 0 ? std::max<qint64>(total / kProgressSteps, 1) : kUnknownLengthStepBytes;
        if (!last && *reported >= 0 && *taken / step == *reported / step) return;
        *reported = *taken;
        onProgress(*taken, known ? total : -1);
    };
    if (sink) {
        // Back-pressure: the reply holds at most this much, and is read only while the writer keeps
        // up; the socket waits meanwhile.
        raw->setReadBufferSize(kSinkBufferBytes);
        auto take = [raw, sink, sinkFailed, taken, reportTaken] {
            while (sinkFailed->isEmpty() && sink->hasRoom() && raw->bytesAvailable() > 0) {
                QByteArray chunk = raw->read(kSinkBufferBytes);
                *taken += chunk.size();
                sink->append(std::move(chunk));
                if (!sink->error().isEmpty()) {
                    *sinkFailed = sink->error();
                    raw->abort();
                }
            }
            reportTaken(false);
        };
        QObject::connect(raw, &QNetworkReply::readyRead, raw, take);
        // Once the reply's buffer is full nothing more arrives and readyRead stays silent, so the
        // writer's drained signal has to restart the reading.
        QObject::connect(sink, &ChunkWriter::drained, raw, take);
    }
    auto* watchdog = new ReplyWatchdog(raw, kConnectTimeoutMs, receiveMs, receiveMs, false);
    const Completion<> finished;
    QObject::connect(raw, &QNetworkReply::finished, raw, [finished] { finished.complete(); });
    // The manager going away (its owner closing) deletes the reply without finishing it.
    QObject::connect(raw, &QObject::destroyed, [finished] { finished.complete(); });
    if (!raw->isFinished()) co_await finished;
    // The reply went with its manager, so raw dangles too. The result's cancelled stays false, as
    // it marks only a stop by the caller's token.
    if (!reply) co_return downloadFailed(QStringLiteral("下载已取消"));
    // Deletion waits for the event loop, so the reply can still be read up to the next co_await.
    reply->deleteLater();
    if (*cancelled) {
        PlainDownload stopped = downloadFailed(QStringLiteral("下载已取消"));
        stopped.cancelled = true;
        co_return stopped;
    }

    // An aborted reply also carries a network error, and so does one answered with 404; the
    // recorded causes and the HTTP status are therefore tested before the generic error. toInt()
    // gives 0 when no HTTP answer came, which counts as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*tooLarge) co_return downloadFailed(QStringLiteral("文件过大（超过 %1 字节）").arg(maxBytes));
    if (!sinkFailed->isEmpty()) co_return downloadFailed(QStringLiteral("写入失败: ") + *sinkFailed);
    if (!refusedRedirect->isEmpty()) co_return downloadFailed(QStringLiteral("不支持的跳转地址: ") + loggableAddress(*refusedRedirect));
    if (watchdog->timedOut() != ReplyWatchdog::Limit::none) co_return downloadFailed(QStringLiteral("下载超时"));
    if (status > 0 && (status < 200 || status > 299)) co_return downloadFailed(QStringLiteral("HTTP %1").arg(status));
    if (reply->error() != QNetworkReply::NoError || status == 0) {
        const QString message = reply->errorString();
        co_return downloadFailed(message.isEmpty() ? QStringLiteral("网络错误") : message);
    }
    PlainDownload result;
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (sink) {
        // What the writer had no room for is still in the reply and is handed over now regardless
        // of hasRoom(), since the reply is about to go.
        QByteArray rest = reply->readAll();
        *taken += rest.size();
        sink->append(std::move(rest));
        reportTaken(true);
        // The reply is gone once the loop turns: nothing of it is read after this wait.
        const bool finished = co_await sink->finish();
        if (!finished) co_return downloadFailed(QStringLiteral("写入失败: ") + sink->error());
    } else {
        result.bytes = reply->readAll();
        // Checks the size really read, since progress signals are throttled and need not have
        // caught the excess.
        if (result.bytes.size() > maxBytes) co_return downloadFailed(QStringLiteral("文件过大（超过 %1 字节）").arg(maxBytes));
    }
    co_return result;
}

}  // namespace

QCoro::Task<PlainDownload> plainDownload(QNetworkAccessManager* manager, QUrl url, qint64 maxBytes) {
    return download(manager, std::move(url), nullptr, maxBytes, kReceiveTimeoutMs, {});
}

// The writer is borrowed: it must live until the returned task ends, as the reply's handlers
// append to it and the last step waits for it.
QCoro::Task<PlainDownload> plainDownloadTo(QNetworkAccessManager* manager, QUrl url, ChunkWriter* sink, qint64 maxBytes,
                                           int receiveMs, PlainDownloadControl control) {
    return download(manager, std::move(url), sink, maxBytes, receiveMs, std::move(control));
}

}  // namespace vontu
