// The live events of the open conversation: acknowledgements and new messages, sync and history
// pages, recalls, deletions, read points, send failures and errors, conversation updates, chain
// updates, and the link's authentication and drop notices.
#include "chat/chat_controller.h"

#include "diagnostics/app_log.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "store/local_database.h"

namespace vontu {

namespace {

// Anything that is not exactly a QVariantMap, such as null, a list or a bare string, becomes an
// empty map. The handlers can then read absent fields from it without first branching on the
// payload's shape. Nothing is converted, so even a QVariantHash gives an empty map.
QVariantMap mapOf(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

// The same exact type test for lists. A missing or misshapen "data" turns into a page of zero
// payloads, which the page handlers still process as an empty page.
QVariantList listOf(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

// The separator 0x1f keeps the two parts apart: sender "1" with id "23" and sender "12" with id
// "3" would otherwise both give "123". The sender belongs in the key because rows of different
// senders may carry the same client id.
QString senderClientKey(const QVariantMap& row) {
    return valueText(row.value(QStringLiteral("senderId"))) + QChar(0x1f) + valueText(row.value(QStringLiteral("clientMessageId")));
}

}  // namespace

// An id belongs when it equals _conversationId or either id held in the conversation map. The
// empty id is turned away first, since it would equal the empty fallback of an unset
// _conversationId and so claim events that name no conversation.
bool ChatController::belongs(const QVariant& conversationId) const {
    const QString id = valueText(conversationId);
    if (id.isEmpty()) return false;
    return id == _conversationId.value_or(QString()) || id == valueText(_conversation.value(QStringLiteral("id"))) ||
           id == valueText(_conversation.value(QStringLiteral("conversationId")));
}

// Dispatches on the "type" text alone. A type that is not listed has no effect, and nothing is
// handled once the controller is disposed, so the handlers do not repeat that test.
void ChatController::onChatEvent(const QVariantMap& event) {
    if (_disposed) return;
    const QString type = valueText(event.value(QStringLiteral("type")));
    // One handler serves both types because onMessageAck tells an own message from a new one by
    // sender and client id, not by the event's type.
    if (type == QLatin1String("new_message") || type == QLatin1String("message_sent_ack")) return onMessageAck(event);
    if (type == QLatin1String("v3_query_messages_response")) return onHistoryResponse(event);
    if (type == QLatin1String("sync_response")) return onSyncResponse(event);
    if (type == QLatin1String("message_recalled")) return onMessageRecalled(event);
    if (type == QLatin1String("message_deleted") || type == QLatin1String("message_deleted_local")) return onMessageDeleted(event);
    if (type == QLatin1String("read_point_updated")) return onReadPointUpdated(event);
    if (type == QLatin1String("message_send_failed")) return onSendFailed(event);
    if (type == QLatin1String("conversation_updated")) return onConversationUpdated(event);
    if (type == QLatin1String("v3_conversation_list_response") || type == QLatin1String("v3_conversation_sync_response"))
        return onConversationList(event);
    if (type == QLatin1String("chain_updated")) return onChainUpdated(event);
    if (type == QLatin1String("error")) return onError(event);
}

// Works in two stages: by client id it settles the pending send, whichever conversation that was
// in; then, for this conversation only, it either replaces the user's own row or merges the
// message as a new one.
void ChatController::onMessageAck(const QVariantMap& event) {
    const QVariantMap data = mapOf(event.value(QStringLiteral("data")));
    const QString cmid = valueText(data.value(QStringLiteral("clientMessageId")));
    printHook(QStringLiteral("[GHOST] ACK type=%1, clientMsgId=%2, serverId=%3, seqId=%4")
                  .arg(valueText(event.value(QStringLiteral("type"))), cmid, valueText(data.value(QStringLiteral("id"))),
                       valueText(data.value(QStringLiteral("seqId")))));
    // This has to stay above the belongs() return. The timer and the stored pending copy are found
    // by client id, so an acknowledgement for another conversation must settle them as well.
    if (!cmid.isEmpty()) {
        cancelAckTimer(cmid);
        fireAndForget(_store->deletePendingMessage(cmid), QStringLiteral("[GHOST] ACK deletePendingMessage"));
    }
    if (!belongs(data.value(QStringLiteral("conversationId")))) return;
    const QString sender = valueText(data.value(QStringLiteral("senderId")));
    // Only the user's own message may take over a row by its client id. Another sender's message
    // with the same client id goes on to the merge below.
    if (_myUserId && sender == *_myUserId && !cmid.isEmpty()) {
        const qsizetype found = ownRowOf(cmid);
        printHook(QStringLiteral("[GHOST] ACK lookup clientMsgId=%1, foundIdx=%2").arg(cmid).arg(found));
        if (found >= 0) {
            // The server's version can carry another seqId than the row it replaces, hence the
            // resort before listeners are told. The return then skips the merge, which would
            // handle the same message again, and the read point.
            _rows.replace(found, normaliseWireMessage(data));
            resortMessages();
            printHook(QStringLiteral("[GHOST] ACK replaced"));
            notifyChanged();
            return;
        }
    }
    // A message at or below the cleared mark (an event buffered before the clearing, replayed at
    // the opening) is history the user cleared.
    const QVariant seqValue = data.value(QStringLiteral("seqId"));
    // With the mark at 50, seqId 50 is dropped and 51 goes on. A seqId that is not a number or
    // lies below 1 is not judged here and gets merged, and a mark of 0 switches the test off.
    if (_clearedBeforeSeqId > 0 && isJsonNumber(seqValue) && asInteger(seqValue) >= 1 && asInteger(seqValue) <= _clearedBeforeSeqId) return;
    mergeMessages({normaliseWireMessage(data)});
    notifyChanged();
    // The read point is scheduled only while _isActive is set. Without a numeric seqId in the
    // message, the highest loaded one is used instead.
    if (_isActive) {
        const QString fromMap = valueText(_conversation.value(QStringLiteral("conversationId")));
        const QString id = !fromMap.isEmpty() ? fromMap : valueText(_conversation.value(QStringLiteral("id")));
        if (!id.isEmpty()) {
            const QVariant seq = data.value(QStringLiteral("seqId"));
            _link->scheduleReadPoint(id, isJsonNumber(seq) ? asInteger(seq) : _rows.maxLoadedSeqId());
        }
    }
}

// A page with payloads is judged by the first payload's conversation id, and only an empty page by
// the event's own id. An empty page that names no conversation counts only while
// _pendingHistoryConvId points here, as the answer to that request. Unlike belongs(), this
// compares with the two ids of the conversation map and not with _conversationId.
bool ChatController::pageBelongs(const QVariantMap& event, const QVariantList& payloads) const {
    const QString mapId = valueText(_conversation.value(QStringLiteral("id")));
    const QString mapConversationId = valueText(_conversation.value(QStringLiteral("conversationId")));
    // The empty test keeps a missing id from matching a map field that is empty too.
    auto named = [&](const QString& id) { return !id.isEmpty() && (id == mapId || id == mapConversationId); };
    if (!payloads.isEmpty()) return named(valueText(mapOf(payloads.first()).value(QStringLiteral("conversationId"))));
    const QString eventId = valueText(event.value(QStringLiteral("conversationId")));
    if (eventId.isEmpty()) return _pendingHistoryConvId && named(*_pendingHistoryConvId);
    return named(eventId);
}

// Call it only after pageBelongs(), which reads the _pendingHistoryConvId that is cleared here.
// wasAwaitingFirstPage hands out the flag's value from before its reset, so the caller can do its
// first-page work once. The returned count is of the payloads that passed the cleared mark, not of
// rows added, and the range is text for the log.
QPair<int, QString> ChatController::mergePage(const QVariantList& payloads, bool& wasAwaitingFirstPage) {
    _pendingHistoryConvId.reset();
    wasAwaitingFirstPage = _awaitingFirstServerPage;
    _awaitingFirstServerPage = false;
    _recentAwaitingFirstPage = false;
    QList<QVariantMap> converted;
    converted.reserve(payloads.size());
    qint64 low = 0;
    qint64 high = 0;
    for (const QVariant& v : payloads) {
        const QVariantMap p = mapOf(v);
        const QVariant seqValue = p.value(QStringLiteral("seqId"));
        // Stricter than onMessageAck: once a mark is set, a payload without a numeric seqId is
        // dropped too. With the mark at 50, payloads 49, 50 and 51 leave only 51.
        if (_clearedBeforeSeqId > 0 && (!isJsonNumber(seqValue) || asInteger(seqValue) <= _clearedBeforeSeqId)) continue;
        const qint64 seq = asInteger(seqValue, 0);
        if (seq >= 1) {
            // Zero means "none yet", so the first seqId is taken as it is; a plain minimum would
            // stay at 0. The seqIds 7, 5, 9 move low through 7, 5, 5 and high through 7, 7, 9,
            // which is logged as 5..9.
            low = low == 0 ? seq : std::min(low, seq);
            high = std::max(high, seq);
        }
        converted.append(normaliseWireMessage(p));
    }
    mergeMessages(converted);
    const QString range = high > 0 ? QStringLiteral("%1..%2").arg(low).arg(high) : QStringLiteral("empty");
    return {int(converted.size()), range};
}

// The first pass collects the sender and client id keys of delivered rows, the second finds
// pending rows with the same key, whose message has already arrived. These go together with their
// timers and stored copies. Run it after a merge, because the merged rows are what retires a
// pending one. The log argument changes only the trace, not the result.
void ChatController::cleanUpGhosts(bool log) {
    // A pending row is the user's own: only a delivered row of the same sender retires it.
    QSet<QString> delivered;
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        if (_rows.pendingAt(i)) continue;
        // A delivered row without a client id cannot be paired with a pending one, so it adds no
        // key.
        if (valueText(_rows.at(i).value(QStringLiteral("clientMessageId"))).isEmpty()) continue;
        delivered.insert(senderClientKey(_rows.at(i)));
    }
    if (delivered.isEmpty()) return;
    QStringList removed;
    int remaining = 0;
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        if (!_rows.pendingAt(i)) continue;
        const QVariantMap& row = _rows.at(i);
        // A pending row stays when it has no client id or when no delivered row shares its key, as
        // its message has not been seen to arrive.
        if (valueText(row.value(QStringLiteral("clientMessageId"))).isEmpty() || !delivered.contains(senderClientKey(row))) {
            ++remaining;
            continue;
        }
        removed.append(valueText(row.value(QStringLiteral("clientMessageId"))));
        if (log)
            printHook(QStringLiteral("[GHOST] cleanup GHOST removed id=%1, clientMsgId=%2")
                          .arg(valueText(row.value(QStringLiteral("id"))), removed.last()));
    }
    if (removed.isEmpty()) return;
    const QSet<QString> gone(removed.cbegin(), removed.cend());
    // The client id alone would also take out the delivered row, which carries the same one. The
    // pending seqId confines the removal to the local copy, and the key protects a pending row of
    // another sender.
    _rows.removeIf([&gone, &delivered](const QVariantMap& row) {
        return asInteger(row.value(QStringLiteral("seqId"))) == kPendingSeqId &&
               gone.contains(valueText(row.value(QStringLiteral("clientMessageId")))) && delivered.contains(senderClientKey(row));
    });
    for (const QString& cmid : removed) {
        cancelAckTimer(cmid);
        fireAndForget(_store->deletePendingMessage(cmid), QStringLiteral("[GHOST] cleanup deletePendingMessage"));
    }
    if (log) printHook(QStringLiteral("[GHOST] cleanup removed %1 ghost(s), remaining pending=%2").arg(removed.size()).arg(remaining));
}

// The order matters: the page is merged, ghosts are removed, ids are recorded and listeners are
// told, and only then is it decided whether to scroll, ask for the next page or stop paging.
void ChatController::onSyncResponse(const QVariantMap& event) {
    const QVariantList payloads = listOf(event.value(QStringLiteral("data")));
    const bool hasMore = isTrue(event.value(QStringLiteral("hasMore")));
    const bool match = pageBelongs(event, payloads);
    appLog(QStringLiteral("[IM_SYNC] sync_response recv convId=%1 responseConvId=%2 payloads=%3 hops=%4 hasMore=%5 convIdMatch=%6")
               .arg(_conversationId.value_or(QString()), valueText(event.value(QStringLiteral("conversationId"))))
               .arg(payloads.size())
               .arg(_backgroundPagingHops.value_or(0))
               .arg(flagText(hasMore), flagText(match)));
    if (!match) return;
    bool wasAwaiting = false;
    const auto [kept, range] = mergePage(payloads, wasAwaiting);
    appLog(QStringLiteral("[IM_SYNC] sync_response merged convId=%1 filtered=%2 seqRange=%3")
               .arg(_conversationId.value_or(QString()))
               .arg(kept)
               .arg(range));
    logInMemoryGaps(QStringLiteral("sync_response"), _clearedBeforeSeqId);
    cleanUpGhosts(false);
    // Done after the clean-up, so the ids of ghost rows just removed are not added here.
    for (qsizetype i = 0; i < _rows.size(); ++i) _seenMessageIds.insert(valueText(_rows.at(i).value(QStringLiteral("id"))));
    notifyChanged();
    // Only the first server page schedules a read point from here. The local copy of the flag is
    // needed because mergePage has already cleared the member.
    if (wasAwaiting && _conversationId) scheduleReadPoint(_rows.maxLoadedSeqId());

    const QVariant next = event.value(QStringLiteral("nextAfterSeqId"));
    // A waiting unread jump comes before further paging: the hop count is dropped even when
    // hasMore is true. The scroll target is set only now, when the merged rows have been
    // announced.
    if (_unreadJumpPending) {
        _unreadJumpPending = false;
        _backgroundPagingHops.reset();
        _scrollTargetSeqId.set(_unreadJumpTargetSeqId);
    } else if (hasMore && isJsonNumber(next) && _conversationId) {
        // The first follow-up page makes the count 1, the next one 2. The following page starts
        // from the server's nextAfterSeqId, and if the link refuses the request the count is
        // dropped, since no page is then on its way.
        _backgroundPagingHops = _backgroundPagingHops.value_or(0) + 1;
        if (!_link->requestBackgroundPage(*_conversationId, asInteger(next), QStringLiteral("chat_ui"))) {
            printHook(QStringLiteral("[Sync] chat_ui claim rejected for %1 (dup or cap)").arg(*_conversationId));
            _backgroundPagingHops.reset();
        }
    } else {
        // Reached when there is no further page, when its start is not a number, or when no
        // conversation id is set. The link is told as well, so that both sides end the paging run.
        _backgroundPagingHops.reset();
        if (_conversationId) _link->resetBackgroundPaging(*_conversationId);
    }
}

// Handles a page of older messages much as onSyncResponse handles a newer one, but instead of
// asking for the next page it works out whether older ones remain.
void ChatController::onHistoryResponse(const QVariantMap& event) {
    const QVariantList payloads = listOf(event.value(QStringLiteral("data")));
    const bool match = pageBelongs(event, payloads);
    const QString responseId = valueText(event.value(QStringLiteral("conversationId")));
    appLog(QStringLiteral("[IM_SYNC] v3_query_messages_response recv convId=%1 responseConvId=%2 pendingHistoryConvId=%3 payloads=%4 "
                          "pageSize=%5 hasMoreBefore=%6 convIdMatch=%7")
               .arg(_conversationId.value_or(QString()), responseId, _pendingHistoryConvId.value_or(QStringLiteral("null")))
               .arg(payloads.size())
               .arg(kOlderPageSize)
               .arg(flagText(_hasMoreBefore), flagText(match)));
    // A page for another conversation changes nothing here. _loadingMore and _pendingHistoryConvId
    // keep their values, so the awaited answer can still be accepted.
    if (!match) {
        appLog(QStringLiteral("[IM_SYNC] v3_query_messages_response convId mismatch convId=%1 responseConvId=%2 pendingHistoryConvId=%3 "
                              "contactId=%4")
                   .arg(_conversationId.value_or(QString()), responseId, _pendingHistoryConvId.value_or(QStringLiteral("null")),
                        valueText(_conversation.value(QStringLiteral("id")))));
        return;
    }
    bool wasAwaiting = false;
    const auto [kept, range] = mergePage(payloads, wasAwaiting);
    _loadingMore = false;
    bool flipped = false;
    // A page shorter than kOlderPageSize is the last one. The raw payload count is compared rather
    // than kept, because a full page thinned out by the cleared mark must not pass for a short
    // one. flipped is true only when this very page ended the paging.
    if (payloads.size() < kOlderPageSize) {
        flipped = _hasMoreBefore;
        _hasMoreBefore = false;
    }
    appLog(QStringLiteral("[IM_SYNC] v3_query_messages_response merged convId=%1 filtered=%2 hasMoreAfter=%3 hasMoreFlipped=%4 seqRange=%5")
               .arg(_conversationId.value_or(QString()))
               .arg(kept)
               .arg(flagText(_hasMoreBefore), flagText(flipped), range));
    logInMemoryGaps(QStringLiteral("v3_query_messages_response"), _clearedBeforeSeqId);
    cleanUpGhosts(true);
    for (qsizetype i = 0; i < _rows.size(); ++i) _seenMessageIds.insert(valueText(_rows.at(i).value(QStringLiteral("id"))));
    notifyChanged();
    if (wasAwaiting && _conversationId) scheduleReadPoint(_rows.maxLoadedSeqId());
    // The rows were announced above while the fetch still counted as pending; this second notice
    // reports that it is over.
    if (_targetFetchPending) {
        _targetFetchPending = false;
        notifyChanged();
    }
}

// A recalled message keeps its row, marked as recalled, while its pin and a reply aimed at it are
// dropped.
void ChatController::onMessageRecalled(const QVariantMap& event) {
    const QVariantMap data = mapOf(event.value(QStringLiteral("data")));
    if (!belongs(data.value(QStringLiteral("conversationId")))) return;
    const QString messageId = valueText(data.value(QStringLiteral("messageId")));
    const qsizetype i = _rows.indexOfId(messageId);
    if (i < 0) return;
    QVariantMap row = _rows.at(i);
    row.insert(QStringLiteral("isRecalled"), true);
    if (isTrue(data.value(QStringLiteral("silent")))) row.insert(QStringLiteral("isSilentRecall"), true);
    _rows.replace(i, std::move(row));
    // Looked up first, so that the store is asked to remove a pin only when this page held one for
    // the message.
    const auto pinned = std::find_if(_pinnedMessages.cbegin(), _pinnedMessages.cend(), [&messageId](const QVariantMap& pin) {
        return valueText(pin.value(QStringLiteral("messageId"))) == messageId;
    });
    if (pinned != _pinnedMessages.cend() && _conversationId) {
        _pinnedMessages.removeIf([&messageId](const QVariantMap& pin) { return valueText(pin.value(QStringLiteral("messageId"))) == messageId; });
        fireAndForget(_store->removePinnedMessage(*_conversationId, messageId), QStringLiteral("[ChatController] removePinnedMessage"));
    }
    if (replyTarget && valueText(replyTarget->value(QStringLiteral("id"))) == messageId) replyTarget.reset();
    notifyChanged();
}

// Unlike a recall, which leaves a marked row behind, a deletion takes the row out.
void ChatController::onMessageDeleted(const QVariantMap& event) {
    const QVariantMap data = mapOf(event.value(QStringLiteral("data")));
    const QString messageId = valueText(data.value(QStringLiteral("messageId")));
    // The user's other device names only the message; it belongs when the message is loaded here.
    const bool local = valueText(event.value(QStringLiteral("type"))) == QLatin1String("message_deleted_local");
    // Only a local deletion without a conversation id is judged by the loaded rows. One that does
    // name a conversation goes through belongs(), as does a plain message_deleted.
    const bool mine = local && !data.contains(QStringLiteral("conversationId")) ? _rows.containsId(messageId)
                                                                                  : belongs(data.value(QStringLiteral("conversationId")));
    if (!mine) return;
    _rows.removeIf([&messageId](const QVariantMap& row) { return valueText(row.value(QStringLiteral("id"))) == messageId; });
    notifyChanged();
}

// Records how far the other side has read; the user's own read points are ignored. The mark only
// moves forward: at 40, an event with 38 or 40 changes nothing, while 41 is kept, stored and
// announced.
void ChatController::onReadPointUpdated(const QVariantMap& event) {
    if (_myUserId && valueText(event.value(QStringLiteral("userId"))) == *_myUserId) return;
    const QVariant readSeq = event.value(QStringLiteral("readSeqId"));
    if (!readSeq.isValid() || readSeq.isNull()) return;
    const QString eventId = valueText(event.value(QStringLiteral("conversationId")));
    if (eventId != valueText(_conversation.value(QStringLiteral("id"))) &&
        eventId != valueText(_conversation.value(QStringLiteral("conversationId"))))
        return;
    const qint64 seq = asInteger(readSeq);
    if (seq <= _peerReadSeqId) return;
    _peerReadSeqId = seq;
    // Stored under _conversationId when it is set, even if the event named the conversation by the
    // other id of the map.
    fireAndForget(_store->updatePeerReadSeq(_conversationId.value_or(eventId), seq), QStringLiteral("[ChatController] updatePeerReadSeq"));
    notifyChanged();
}

void ChatController::onSendFailed(const QVariantMap& event) {
    const QVariantMap data = mapOf(event.value(QStringLiteral("data")));
    const QString cmid = valueText(data.value(QStringLiteral("clientMessageId")));
    // Settled before the conversation check, as in onMessageAck, but the stored message is kept
    // with a new send status instead of being deleted.
    if (!cmid.isEmpty()) {
        cancelAckTimer(cmid);
        fireAndForget(_store->updatePendingSendStatus(cmid, 1), QStringLiteral("[ChatController] send failed"));
    }
    if (!belongs(data.value(QStringLiteral("conversationId")))) return;
    const QString reason = valueText(data.value(QStringLiteral("reason")));
    const QString message = friendlyFailureText(reason.isEmpty() ? QStringLiteral("发送失败") : reason);
    qsizetype i = -1;
    if (!cmid.isEmpty()) {
        i = ownRowOf(cmid);
    } else {
        // Without a client id, the first pending row in list order takes the failure. If there is
        // none, i stays -1 and only the toast appears.
        for (qsizetype k = 0; k < _rows.size() && i < 0; ++k)
            if (_rows.pendingAt(k)) i = k;
    }
    if (i >= 0) {
        markRowFailed(i, false, true);
        resortMessages();
        notifyChanged();
    }
    toast(message);
}

// The fields are read from the event itself, not from "data", and no conversation id is compared.
// The client id therefore decides whether a row of this page is meant.
void ChatController::onError(const QVariantMap& event) {
    const QString text = valueText(event.value(QStringLiteral("message")));
    const QString message = friendlyFailureText(text.isEmpty() ? QStringLiteral("发送失败") : text);
    const QString cmid = valueText(event.value(QStringLiteral("clientMessageId")));
    qsizetype i = -1;
    if (!cmid.isEmpty()) {
        // An error about a message this page does not hold (another conversation's) marks nothing.
        i = ownRowOf(cmid);
    } else {
        // Rows already marked sendFailed are passed over, so an earlier failure does not absorb
        // the new error.
        for (qsizetype k = 0; k < _rows.size() && i < 0; ++k)
            if (_rows.pendingAt(k) && !isTrue(_rows.at(k).value(QStringLiteral("sendFailed")))) i = k;
    }
    if (i >= 0) {
        const QString rowId = valueText(_rows.at(i).value(QStringLiteral("id")));
        // Taken from the row and not from the event, so that an error without a client id still
        // stops the timer and updates the stored copy of the row it marked.
        const QString rowCmid = valueText(_rows.at(i).value(QStringLiteral("clientMessageId")));
        printHook(QStringLiteral("[GHOST] _onError \"%1\" → mark failed id=%2, clientMsgId=%3").arg(text, rowId, rowCmid));
        markRowFailed(i, false, true);
        if (!rowCmid.isEmpty()) {
            cancelAckTimer(rowCmid);
            fireAndForget(_store->updatePendingSendStatus(rowCmid, 1), QStringLiteral("[ChatController] error"));
        }
        resortMessages();
        notifyChanged();
    }
    // A rate limit still marks the row above, but shows no toast from here.
    if (text != QLatin1String("rate_limited")) toast(message);
}

void ChatController::onConversationUpdated(const QVariantMap& event) {
    const QVariantMap data = mapOf(event.value(QStringLiteral("data")));
    if (data.isEmpty()) return;
    QString id = valueText(data.value(QStringLiteral("id")));
    if (id.isEmpty()) id = valueText(data.value(QStringLiteral("conversationId")));
    if (id.isEmpty() || id != _conversationId.value_or(QString())) return;
    // Runs before the fields are compared, so an update that changes none of them can still start
    // a sync.
    checkConversationFreshness(data);
    bool wrote = false;
    // Only these keys are taken over from the event, each under the spelling it arrived with.
    // Values equal to the present ones are skipped, and the whole update gives at most one notice.
    for (const char* key : {"groupRemark", "group_remark", "myNickname", "my_nickname", "groupName", "group_name", "groupAvatar",
                            "group_avatar", "memberCount", "member_count", "muteAll", "mute_all", "blockLinks", "block_links",
                            "announcement", "peerUserName", "peerRemark", "peer_remark"}) {
        const QString k = QLatin1String(key);
        if (!data.contains(k) || data.value(k) == _conversation.value(k)) continue;
        _conversation.insert(k, data.value(k));
        wrote = true;
    }
    if (wrote) notifyListeners();
}

// Only the entry of the open conversation matters here, and only for the freshness check. The
// search ends at its first match.
void ChatController::onConversationList(const QVariantMap& event) {
    const QVariant data = event.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QVariantList || !_conversationId) return;
    for (const QVariant& v : data.toList()) {
        const QVariantMap entry = mapOf(v);
        QString id = valueText(entry.value(QStringLiteral("id")));
        if (id.isEmpty()) id = valueText(entry.value(QStringLiteral("conversationId")));
        if (id != *_conversationId) continue;
        checkConversationFreshness(entry);
        return;
    }
}

// Asks for a sync when the server's entry is ahead of the loaded rows, by its highest seqId or,
// failing that, by the time of its last message. Loaded up to 120 with a serverMaxSeqId of 125, it
// requests what follows 120.
void ChatController::checkConversationFreshness(const QVariantMap& entry) {
    if (!_conversationId || _conversationId->isEmpty()) return;
    qint64 serverMax = 0;
    // The first key that holds a value decides, even when that value is not a number and so counts
    // as 0; the later spellings are then not tried.
    for (const char* key : {"serverMaxSeqId", "server_max_seq_id", "maxSeqId", "max_seq_id"}) {
        const QVariant v = entry.value(QLatin1String(key));
        if (!v.isValid() || v.isNull()) continue;
        serverMax = isJsonNumber(v) ? asInteger(v) : 0;
        break;
    }
    const qint64 maxLoaded = _rows.maxLoadedSeqId();
    bool ask = maxLoaded < serverMax;
    // The times are compared only when the seqIds show nothing missing, for example because the
    // entry carries none. Pending rows are left out: their createdAt was set when sending, and
    // could hide that a server message is missing.
    if (!ask) {
        qint64 newest = 0;
        for (qsizetype i = 0; i < _rows.size(); ++i)
            if (_rows.seqAt(i) > 0 && !_rows.pendingAt(i)) newest = std::max(newest, asInteger(_rows.at(i).value(QStringLiteral("createdAt")), 0));
        QVariant last = entry.value(QStringLiteral("lastMessageTime"));
        if (!last.isValid() || last.isNull()) last = entry.value(QStringLiteral("last_message_time"));
        const qint64 lastTime = isJsonNumber(last) ? asInteger(last) : 0;
        // The second condition keeps a page with nothing loaded from asking on time alone.
        ask = newest < lastTime && maxLoaded > 0;
    }
    if (!ask) return;
    // The new sync begins a new paging run, so hops of an earlier one must not count towards it.
    _backgroundPagingHops.reset();
    _link->requestV3Sync(*_conversationId, maxLoaded, kSyncLimit);
}

// One event can carry the same new content for several messages, and each loaded row it names gets
// it. Empty content is ignored, so an event cannot blank a row.
void ChatController::onChainUpdated(const QVariantMap& event) {
    const QVariant dataValue = event.value(QStringLiteral("data"));
    if (dataValue.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap data = dataValue.toMap();
    if (!belongs(data.value(QStringLiteral("conversationId")))) return;
    QSet<QString> ids;
    for (const QVariant& v : listOf(data.value(QStringLiteral("messageIds")))) ids.insert(v.toString());
    const QString content = valueText(data.value(QStringLiteral("content")));
    if (ids.isEmpty() || content.isEmpty()) return;
    bool changedAny = false;
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        if (!ids.contains(valueText(_rows.at(i).value(QStringLiteral("id"))))) continue;
        QVariantMap row = _rows.at(i);
        // Both fields are written so that a reader of either one sees the new content.
        row.insert(QStringLiteral("text"), content);
        row.insert(QStringLiteral("content"), content);
        _rows.replace(i, std::move(row));
        changedAny = true;
    }
    if (changedAny) notifyChanged();
}

// Catches up from the highest loaded seqId once the link is authenticated; with nothing loaded
// there is no point to resume from. _pendingHistoryConvId is set before the request so that
// pageBelongs() accepts an empty answer that names no conversation.
void ChatController::onAuthSuccess() {
    if (_disposed || !_conversationId || _rows.maxLoadedSeqId() <= 0) return;
    _pendingHistoryConvId = _conversationId;
    _link->requestV3Sync(*_conversationId, _rows.maxLoadedSeqId(), kSyncLimit);
}

// Marks the rows of messages that the link reports as unacknowledged when it drops. The resort and
// the notice follow once after the loop, and only if a row was marked.
void ChatController::onUnackedOnDisconnect(const QStringList& clientMessageIds) {
    if (_disposed) return;
    bool changedAny = false;
    for (const QString& cmid : clientMessageIds) {
        // Only a row still waiting for its copy: one that a page delivered meanwhile is no failure.
        qsizetype i = ownRowOf(cmid);
        // ownRowOf may find the delivered row while a pending one with the same client id is still
        // listed. The search then looks for that pending row, comparing the sender too, and leaves
        // -1 if there is none.
        if (i >= 0 && !_rows.pendingAt(i)) {
            i = -1;
            for (qsizetype k = 0; k < _rows.size() && i < 0; ++k)
                if (_rows.pendingAt(k) && valueText(_rows.at(k).value(QStringLiteral("clientMessageId"))) == cmid &&
                    valueText(_rows.at(k).value(QStringLiteral("senderId"))) == _myUserId.value_or(QString()))
                    i = k;
        }
        if (i < 0) continue;
        markRowFailed(i, true, true);
        changedAny = true;
    }
    if (!changedAny) return;
    resortMessages();
    notifyChanged();
}

}  // namespace vontu
