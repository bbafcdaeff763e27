// A chat with bob open on a real engine, store and test server, the media keys pushed: what the
// media and file senders' tests share.
#pragma once

#include "chat_engine_fixture.h"

#include "chat/chat_media_handler.h"
#include "media/media_key_service.h"
#include "platform/standard_folders.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu::test {

// The macro has to expand to a string literal, since QStringLiteral builds the string at compile
// time.
inline const QString kMediaFixtures = QStringLiteral(VONTU_MEDIA_FIXTURES);

// Text that is not valid JSON, or whose root is not an object, gives an empty object, so lookups
// on it return defaults instead of failing.
inline QJsonObject jsonOfText(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Tests act through send() or the controller and read the outcome from toasts, statuses, the rows
// and the server's upload list. The controller may be reset by a test itself, so the hooks here
// accept a null one.
class ChatMediaFixture : public ChatEngineFixture {
protected:
    void SetUp() override {
        ChatEngineFixture::SetUp();
        StandardFolders::resetForTests();
        MediaKeyService::instance().resetForTests();
        const QJsonObject set = httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject();
        runTask(MediaKeyService::instance().acceptPush(set.toVariantMap()));
        connect();
        seedConversation(kDirect, 0, 0);
        controller = std::make_unique<ChatController>(QVariantMap{{"id", kDirect}, {"type", 0}, {"peerId", kBob}}, std::nullopt,
                                                      false, ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr});
        // Set before start(), so toasts raised while the chat opens are recorded too.
        controller->setToastSink([this](const QString& text, AppToastType) { toasts << text; });
        runTask(controller->start(&scroll));
        settle();
        // Connected only after the opening has settled, which keeps its changes out of statuses;
        // the controller is also the context, so the connection ends with it.
        QObject::connect(controller.get(), &ChatController::changed, controller.get(), [this] { recordStatus(); });
    }
    void TearDown() override {
        // Dialogs set by a test may capture its locals by reference, so they must not stay
        // installed after it.
        ChatMediaHandler::setDialogs({});
        ChatEngineFixture::TearDown();
        MediaKeyService::instance().resetForTests();
        StandardFolders::resetForTests();
    }
    void releaseChat() override {
        if (controller) controller->dispose();
    }
    void releaseChatObjects() override { controller.reset(); }

    void recordStatus() {
        if (!controller || controller->rows().size() == 0) return;
        const QString time = controller->rows().at(0).value("time").toString();
        // Only a repeat of the last status is dropped: uploading, encrypting, uploading stays
        // three entries.
        if (!time.isEmpty() && (statuses.isEmpty() || statuses.last() != time)) statuses << time;
    }
    QString picture(const QString& name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        const QString path = home.filePath(name);
        image.save(path);
        return path;
    }
    QString sparseFile(const QString& name, qint64 size) {
        const QString path = home.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // Sets the length without writing content, which makes files around the 100 MiB and 500
        // MiB limits cheap.
        f.resize(size);
        return path;
    }
    int uploadSteps() { return httpGet(server.url("/__test/uploads")).json().value("data").toArray().size(); }
    // Runs a send to its end while the link delivers.
    void send(const MediaFile& file) {
        bool done = false;
        // The closure outlives the coroutine, which reads its captures.
        auto body = [&]() -> QCoro::Task<> {
            co_await ChatMediaHandler::sendMedia(*controller, file);
            done = true;
        };
        // The coroutine starts running here, and its task is held until done is set.
        auto task = body();
        ASSERT_TRUE(runUntil([&] { return done; }, 60000));
        settle();
    }

    std::unique_ptr<ChatController> controller;
    QStringList statuses;
};

}  // namespace vontu::test
