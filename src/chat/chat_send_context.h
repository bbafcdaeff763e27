#pragma once

#include "chat/chat_controller.h"

#include "messaging/ws_service.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QPointer>
#include <QString>

namespace vontu {

class Clock;

// What one media or voice send keeps: the page may close while it runs, and the send then goes on
// with these values, without toasts or row updates.
struct MediaSendContext {
    QPointer<ChatController> controller;
    QPointer<WsService> link;
    QPointer<LocalDatabase> store;
    Clock* clock = nullptr;
    QString conversationId;
    QString userId;
    qint64 failedAtMaxSeqId = 0;

    explicit MediaSendContext(ChatController& c)
        : controller(&c), link(&c.link()), store(c.store()), clock(&c.clock()),
          conversationId(c.conversationId().value_or(QString())), userId(c.myUserId().value_or(QString())),
          failedAtMaxSeqId(c.maxLoadedSeqId()) {}

    bool pageOpen() const { return controller && !controller->isDisposed(); }
    void toast(const QString& text, AppToastType type) const {
        if (pageOpen()) controller->showToast(text, type);
    }
    void markFailed(const QString& id) const {
        if (controller) {
            controller->markSendFailed(id);
        } else if (store) {
            fireAndForget(store->updatePendingSendStatus(id, 1), QStringLiteral("[ChatSend] markSendFailed"));
        }
    }
    // The uploaded message goes out; while the page is open its row loses the upload's marks and
    // waits for the acknowledgement.
    void sendUploaded(const QString& id, const QString& content, int contentType) const {
        if (link) {
            ChatSendOptions send;
            send.clientMessageId = id;
            send.contentType = contentType;
            send.senderId = userId;
            link->sendChatMessage(conversationId, content, send);
        }
        if (pageOpen()) {
            controller->clearUploadProgress(id);
            controller->startAckTimer(id);
        }
    }
    void forgetThrottle(const QString& id) const {
        if (controller) controller->uploadProgressTimes.remove(id);
    }
};

}  // namespace vontu
