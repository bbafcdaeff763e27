#pragma once

#include "messaging/gap_detector.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <vector>

namespace vontu {

class Clock;
class LocalDatabase;
class WsLink;

// Keeps the store and the open chat complete without reloading: the gap detector and the requests
// for the ranges a live message shows missing, background paging with its claim and page cap, and
// the pacing of catch-up pages (a few unanswered at a time).
class WsGapSync final : public QObject {
    Q_OBJECT
public:
    WsGapSync(WsLink& link, Clock& clock, QObject* parent = nullptr);

    GapDetector& gapDetector() { return _gapDetector; }
    // From an authentication until the refill below, the gap step of each live message waits: the
    // detector still holds what an earlier connection saw (nothing at all after a start), and a
    // message checked against that would set the number past a burst missed meanwhile without
    // asking for it.
    void holdChecksUntilRefill();
    // Runs the waiting gap steps against what the detector holds now and stops holding (the
    // catch-up ends with this, so a catch-up cut short never leaves the checks held).
    void releaseHeldChecks();
    // Refills the detector from the store's highest sequence numbers, then runs the waiting gap
    // steps against them; failures are logged. A message that waited is not counted as stored
    // even when the store writer has stored it meanwhile, so the range it skipped shows.
    QCoro::Task<> initGapDetector(LocalDatabase& database);
    // The gap step of a received "new_message": a jump past the highest number seen asks for what
    // is missing.
    void checkNewMessage(const QString& conversationId, qint64 seqId);
    // A page of messages of the conversation, from lowest to highest, is in the store: the
    // detector takes it in when it continues what the detector holds, so a catch-up that stored
    // what was missed leaves no false gap for the next live message.
    void onPageStored(const QString& conversationId, qint64 lowest, qint64 highest);
    // Asks for the missing range: a "v3_sync" up to 50 messages; a larger range as its newest 50
    // (what an open chat shows first) and background pages from its start, so all of it is stored.
    void requestGapSync(const QString& conversationId, qint64 from, qint64 to);
    // A page of catch-up: paced, like every catch-up "v3_sync" (see sendPacedSync), unless paced is
    // false (the open chat's own request, which must not wait behind every stale conversation).
    void requestV3Sync(const QString& conversationId, qint64 afterSeqId, int limit = 200, bool paced = true);
    // Asks for the next page after afterSeqId unless that page (or a later one) was claimed or the
    // conversation hit its page cap; true when a request was sent.
    bool requestBackgroundPage(const QString& conversationId, qint64 afterSeqId, const QString& source);
    void resetBackgroundPaging(const QString& conversationId);
    // Forgets the claims, the page caps and the paced requests (sent or waiting).
    void clearBackgroundPaging();
    // Sends a catch-up "v3_sync" once fewer than a few are unanswered, else queues it.
    void sendPacedSync(const QString& conversationId, const QString& request);
    // A "sync_response" of the conversation arrived: its request no longer counts as unanswered.
    void onPacedSyncAnswered(const QString& conversationId);
    // Frees the place of that request and sends the next waiting; false when it was already free.
    bool releasePacedSync(const QString& conversationId, quint64 ticket);

private:
    struct PacedSync {
        QString conversationId;
        QString request;
    };

    struct HeldCheck {
        QString conversationId;
        qint64 seqId;
    };

    WsLink& _link;
    Clock& _clock;
    GapDetector _gapDetector;
    // The gap steps waiting for the refill, in arrival order.
    bool _holdingChecks = false;
    std::vector<HeldCheck> _heldChecks;
    // Background paging: last claimed afterSeqId and pages asked for, per conversation.
    QHash<QString, qint64> _pagingClaims;
    QHash<QString, int> _pagingHops;
    // Catch-up requests: the tickets of those sent and not yet answered, per conversation, and
    // those waiting for one of them to be answered, oldest first.
    QHash<QString, std::deque<quint64>> _pacedInFlight;
    int _pacedInFlightCount = 0;
    quint64 _nextPacedTicket = 0;
    std::deque<PacedSync> _pacedQueue;
};

}  // namespace vontu
