#include "messaging/ws_gap_sync.h"

#include "diagnostics/app_log.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_json.h"
#include "messaging/ws_link.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "store/local_database.h"

#include <QPointer>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vontu {

using namespace wsjson;

namespace {

constexpr qint64 kGapSyncMaxSize = 50;
constexpr int kMaxBackgroundPages = 100;
constexpr int kBackgroundPageLimit = 200;
// Catch-up pages asked for and not yet answered. The socket hands every reply it has received to
// the event loop in one go: with dozens of pages of 200 messages asked for at once, their replies
// arrive as megabytes in one read, and taking them in holds the loop for tens of milliseconds. A
// few at a time keep each read small; four rather than two keep a page on its way while the one
// before it is parsed and the server builds the next (with two, each page waited a round trip).
constexpr int kMaxPacedSyncsInFlight = 4;
// A request whose answer never comes (refused, or lost with the socket) frees its place after this.
constexpr int kPacedSyncAnswerLimitMs = 15000;
// Rows read below the highest stored number when waiting messages were stored before the refill.
constexpr qsizetype kMaxHeldLookBack = 500;

}  // namespace

WsGapSync::WsGapSync(WsLink& link, Clock& clock, QObject* parent) : QObject(parent), _link(link), _clock(clock) {}

void WsGapSync::holdChecksUntilRefill() {
    _holdingChecks = true;
}

void WsGapSync::releaseHeldChecks() {
    _holdingChecks = false;
    const std::vector<HeldCheck> held = std::exchange(_heldChecks, {});
    for (const HeldCheck& check : held) checkNewMessage(check.conversationId, check.seqId);
}

QCoro::Task<> WsGapSync::initGapDetector(LocalDatabase& database) {
    QPointer<WsGapSync> self(this);
    try {
        QHash<QString, qint64> maxSeq = co_await database.getMaxSeqIds();
        if (!self) co_return;
        // A conversation whose highest stored number is one of the waiting messages: the store
        // writer was quicker than this read, and the number to check against is the highest
        // stored one that did not wait.
        QHash<QString, QSet<qint64>> waiting;
        for (const HeldCheck& check : _heldChecks) waiting[check.conversationId].insert(check.seqId);
        for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
            const qint64 stored = maxSeq.value(it.key(), 0);
            if (!it->contains(stored)) continue;
            const int rows = int(std::min<qsizetype>(it->size(), kMaxHeldLookBack)) + 1;
            const QList<QVariantMap> newest = co_await database.getMessagesPage(it.key(), rows, stored + 1);
            if (!self) co_return;
            qint64 below = 0;
            for (const QVariantMap& row : newest) {
                const qint64 seq = row.value(QStringLiteral("seq_id")).toLongLong();
                if (!it->contains(seq)) {
                    below = seq;
                    break;
                }
            }
            if (below > 0) {
                maxSeq.insert(it.key(), below);
            } else {
                maxSeq.remove(it.key());
            }
        }
        _gapDetector.reset();
        for (auto it = maxSeq.cbegin(); it != maxSeq.cend(); ++it) _gapDetector.set(it.key(), it.value());
        printHook(QStringLiteral("[GapDetect] initialized %1 conversations from DB").arg(maxSeq.size()));
    } catch (...) {
        printHook(QStringLiteral("[GapDetect] init error: ") + currentExceptionText());
    }
    if (!self) co_return;
    releaseHeldChecks();
}

void WsGapSync::checkNewMessage(const QString& conversationId, qint64 seqId) {
    if (_holdingChecks) {
        _heldChecks.push_back(HeldCheck{conversationId, seqId});
        return;
    }
    const GapCheckResult gap = _gapDetector.check(conversationId, seqId);
    if (!gap.hasGap) return;
    appLog(QStringLiteral("[GapDetect] gap in %1: missing %2-%3 (size=%4)")
               .arg(conversationId)
               .arg(gap.from)
               .arg(gap.to)
               .arg(gap.to - gap.from + 1));
    requestGapSync(conversationId, gap.from, gap.to);
}

void WsGapSync::onPageStored(const QString& conversationId, qint64 lowest, qint64 highest) {
    if (conversationId.isEmpty()) return;
    _gapDetector.raiseThrough(conversationId, lowest, highest);
}

void WsGapSync::requestGapSync(const QString& conversationId, qint64 from, qint64 to) {
    const qint64 size = to - from + 1;
    nlohmann::ordered_json m;
    if (size > kGapSyncMaxSize) {
        appLog(QStringLiteral("[v3 GapSync] large gap (%1) in %2, paginating with maxCount=%3")
                   .arg(size)
                   .arg(conversationId)
                   .arg(kGapSyncMaxSize));
        m["type"] = "v3_query_messages";
        m["conversationId"] = conversationId.toStdString();
        m["beforeSeqId"] = to + 1;
        m["maxCount"] = kGapSyncMaxSize;
        m["descending"] = true;
        _link.send(dump(m));
        // The newest 50 leave the start of the range missing: it is paged in from its start, the
        // way a catch-up pages (each answer that has more asks for the next page).
        requestBackgroundPage(conversationId, from - 1, QStringLiteral("gap_fill"));
        return;
    }
    m["type"] = "v3_sync";
    m["conversationId"] = conversationId.toStdString();
    m["afterSeqId"] = from - 1;
    _link.send(dump(m));
}

void WsGapSync::requestV3Sync(const QString& conversationId, qint64 afterSeqId, int limit, bool paced) {
    nlohmann::ordered_json m;
    m["type"] = "v3_sync";
    m["conversationId"] = conversationId.toStdString();
    m["afterSeqId"] = afterSeqId;
    m["limit"] = limit;
    if (!paced) {
        _link.send(dump(m));
        return;
    }
    sendPacedSync(conversationId, dump(m));
}

bool WsGapSync::requestBackgroundPage(const QString& conversationId, qint64 afterSeqId, const QString& source) {
    if (conversationId.isEmpty() || afterSeqId <= 0) return false;
    const auto claim = _pagingClaims.constFind(conversationId);
    if (claim != _pagingClaims.constEnd() && *claim >= afterSeqId) {
        appLog(QStringLiteral("[IM_SYNC] bg paging skipped (dup claim) | convId=%1 prevAfter=%2 nextAfter=%3 source=%4")
                   .arg(conversationId)
                   .arg(*claim)
                   .arg(afterSeqId)
                   .arg(source));
        return false;
    }
    const int hops = _pagingHops.value(conversationId, 0) + 1;
    if (hops > kMaxBackgroundPages) {
        appLog(QStringLiteral("[IM_SYNC] bg paging hops cap reached | convId=%1 hops=%2 source=%3")
                   .arg(conversationId)
                   .arg(hops)
                   .arg(source));
        return false;
    }
    _pagingClaims.insert(conversationId, afterSeqId);
    _pagingHops.insert(conversationId, hops);
    appLog(QStringLiteral("[IM_SYNC] bg paging request | convId=%1 afterSeqId=%2 hops=%3 source=%4")
               .arg(conversationId)
               .arg(afterSeqId)
               .arg(hops)
               .arg(source));
    requestV3Sync(conversationId, afterSeqId, kBackgroundPageLimit);
    return true;
}

void WsGapSync::sendPacedSync(const QString& conversationId, const QString& request) {
    if (_pacedInFlightCount >= kMaxPacedSyncsInFlight) {
        _pacedQueue.push_back(PacedSync{conversationId, request});
        return;
    }
    const quint64 ticket = ++_nextPacedTicket;
    _pacedInFlight[conversationId].push_back(ticket);
    ++_pacedInFlightCount;
    Timer::singleShot(_clock, kPacedSyncAnswerLimitMs, this, [this, conversationId, ticket] {
        if (releasePacedSync(conversationId, ticket))
            appLog(QStringLiteral("[IM_SYNC] no answer to a catch-up sync | convId=%1").arg(conversationId));
    });
    _link.send(request);
}

void WsGapSync::onPacedSyncAnswered(const QString& conversationId) {
    const auto it = _pacedInFlight.constFind(conversationId);
    if (it == _pacedInFlight.constEnd() || it->empty()) return;
    releasePacedSync(conversationId, it->front());
}

bool WsGapSync::releasePacedSync(const QString& conversationId, quint64 ticket) {
    const auto it = _pacedInFlight.find(conversationId);
    if (it == _pacedInFlight.end()) return false;
    const auto found = std::find(it->begin(), it->end(), ticket);
    if (found == it->end()) return false;
    it->erase(found);
    if (it->empty()) _pacedInFlight.erase(it);
    --_pacedInFlightCount;
    while (_pacedInFlightCount < kMaxPacedSyncsInFlight && !_pacedQueue.empty()) {
        PacedSync next = std::move(_pacedQueue.front());
        _pacedQueue.pop_front();
        sendPacedSync(next.conversationId, next.request);
    }
    return true;
}

void WsGapSync::resetBackgroundPaging(const QString& conversationId) {
    _pagingClaims.remove(conversationId);
    _pagingHops.remove(conversationId);
}

void WsGapSync::clearBackgroundPaging() {
    _pagingClaims.clear();
    _pagingHops.clear();
    _pacedInFlight.clear();
    _pacedInFlightCount = 0;
    _pacedQueue.clear();
}

}  // namespace vontu
