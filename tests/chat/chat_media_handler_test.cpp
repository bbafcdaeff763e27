// Alice sends pictures and videos through the media sender on a real engine, store and test
// server: the pending row's road to the server's copy, the checks that refuse a file before any
// row exists, the failed upload, the throttle of progress and the page closing midway.
#include "chat_media_fixture.h"

#include "chat/chat_media_handler.h"
#include "media/media_blob_codec.h"
#include "media/media_key_service.h"
#include "platform/preferences.h"
#include "platform/standard_folders.h"
#include "support/print_qt.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

using ChatMediaHandlerTest = ChatMediaFixture;

// A picture and a video go from their pending rows through the upload to the server's copies: the
// chat messages carry types 1 and 3 with encrypted maps whose blobs open, and the sizes measured.
TEST_F(ChatMediaHandlerTest, PictureAndVideoReachTheServer) {
    send({picture("cat.png", {640, 480}), QStringLiteral("image/png")});
    EXPECT_EQ(statuses.mid(0, 3), QStringList({"上传中...", "加密中...", "上传中..."}));
    statuses.clear();
    send({kMediaFixtures + "/rotated_320x240.mp4", std::nullopt});
    EXPECT_EQ(statuses.mid(0, 4), QStringList({"处理中...", "上传中...", "加密中...", "上传中..."}));

    const QList<QJsonObject> sentMessages = link.receivedMessages(kAlice, "chat_message");
    ASSERT_EQ(sentMessages.size(), 2);
    struct Expect {
        int type;
        int width;
        int height;
    };
    const Expect expected[] = {{1, 640, 480}, {3, 240, 320}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject payload = sentMessages[i];
        EXPECT_EQ(payload.value("contentType").toInt(), expected[i].type);
        const QJsonObject content = jsonOfText(payload.value("content").toString());
        EXPECT_EQ(content.value("width").toInt(), expected[i].width);
        EXPECT_EQ(content.value("height").toInt(), expected[i].height);
        EXPECT_TRUE(content.contains("thumbnailUrl"));
        const QJsonObject encrypted = content.value("encrypted").toObject();
        const QByteArray blob = httpGet(QUrl(encrypted.value("cipherUrl").toString())).body;
        EXPECT_FALSE(runTask(MediaBlobCodec::instance().decrypt(blob, encrypted.value("mediaId").toString())).isEmpty());
    }
    // Both acknowledged: the server's copies replaced the pending rows.
    ASSERT_TRUE(runUntil([&] { return controller->rows().size() == 2 && !controller->rows().pendingAt(0) &&
                                      !controller->rows().pendingAt(1); }, 20000));
    EXPECT_TRUE(runTask(store.db().getPendingMessages(kDirect)).isEmpty());
}

// Files refused before any row: the size limits (sparse files, nothing uploaded), HEIC and a
// picture that does not decode, each with its toast.
TEST_F(ChatMediaHandlerTest, RefusedBeforeAnyRow) {
    struct Case {
        const char* name;
        QString path;
        QString toast;
    };
    const QString zeroPng = home.filePath("empty.png");
    QImage().save(zeroPng, "PNG");
    QFile(zeroPng).open(QIODevice::Append);
    const Case cases[] = {
        {"picture one byte over 100 MiB", sparseFile("big.jpg", 104857601), "图片大小 100.0MB 超过限制（最大100MB），请压缩后重新发送"},
        {"video over 500 MiB", sparseFile("big.mp4", 524288001), "视频大小 500.0MB 超过限制（最大500MB），请压缩后重新发送"},
        {"HEIC picture", picture("photo.HEIC", {4, 4}), "Windows 桌面暂不支持直接粘贴 HEIC/HEIF，请先转成 JPG/PNG"},
        {"empty PNG", zeroPng, "图片解析失败，请确认图片格式受支持后再重试"},
        {"picture of exactly 100 MiB that is no picture", sparseFile("exact.png", 104857600),
         "图片解析失败，请确认图片格式受支持后再重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        send({c.path, std::nullopt});
        EXPECT_EQ(toasts, QStringList{c.toast});
        EXPECT_EQ(controller->rows().size(), 0);
    }
    EXPECT_EQ(uploadSteps(), 0);
    EXPECT_TRUE(runTask(store.db().getPendingMessages(kDirect)).isEmpty());
}

// A lone picked picture that the send refuses never opens the editor (whose confirm could not
// act on it): it meets the send's checks and their toast; a good one opens the editor.
TEST_F(ChatMediaHandlerTest, LonePickSkipsTheEditorForRefusedPictures) {
    const QString zeroPng = home.filePath("empty.png");
    QFile(zeroPng).open(QIODevice::WriteOnly);
    struct Case {
        const char* name;
        QString path;
        QStringList toasts;
        int edits;
    };
    const Case cases[] = {
        {"HEIC picture", picture("photo.HEIC", {4, 4}), {"Windows 桌面暂不支持直接粘贴 HEIC/HEIF，请先转成 JPG/PNG"}, 0},
        {"picture over 100 MiB", sparseFile("big.jpg", 104857601), {"图片大小 100.0MB 超过限制（最大100MB），请压缩后重新发送"}, 0},
        {"empty PNG", zeroPng, {"图片解析失败，请确认图片格式受支持后再重试"}, 0},
        {"picture", picture("fine.png", {8, 6}), {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        int edits = 0;
        const QString path = c.path;
        ChatMediaHandler::setDialogs({
            [path](ChatController&, int) -> QCoro::Task<QList<MediaFile>> {
                QList<MediaFile> picked{MediaFile{path, std::nullopt}};
                co_return picked;
            },
            [&edits](ChatController&, QString, QString) -> QCoro::Task<std::optional<QString>> {
                ++edits;
                co_return std::nullopt;  // left by the back button
            },
            {},
        });
        bool done = false;
        auto body = [&]() -> QCoro::Task<> {
            co_await ChatMediaHandler::pickAndSendMedia(*controller);
            done = true;
        };
        auto task = body();
        ASSERT_TRUE(runUntil([&] { return done; }, 20000));
        EXPECT_EQ(toasts, c.toasts);
        EXPECT_EQ(edits, c.edits);
        EXPECT_EQ(controller->rows().size(), 0);
    }
    EXPECT_EQ(uploadSteps(), 0);
}

// A finalize without the blob's address: the row is marked failed with the general upload text and
// its pending message stays, failed.
TEST_F(ChatMediaHandlerTest, UploadWithoutAddressFails) {
    httpRequest("POST", server.url("/__test/uploads/omit-cipher-url"));
    send({picture("dog.png", {20, 10}), std::nullopt});
    EXPECT_EQ(toasts, QStringList{"上传失败，请稍后重试"});
    ASSERT_EQ(controller->rows().size(), 1);
    EXPECT_TRUE(controller->rows().at(0).value("sendFailed").toBool());
    const auto pending = runTask(store.db().getPendingMessages(kDirect));
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first().value("send_status").toInt(), 1);
    EXPECT_TRUE(link.receivedMessages(kAlice, "chat_message").isEmpty());
}

// The page closing midway: no toast and no row change, yet the upload and the send complete.
TEST_F(ChatMediaHandlerTest, SendOutlivesThePage) {
    bool done = false;
    // A named value: this compiler destroys a braced temporary of an awaited call twice.
    const MediaFile late{picture("late.png", {30, 30}), std::nullopt};
    auto body = [&]() -> QCoro::Task<> {
        co_await ChatMediaHandler::sendMedia(*controller, late);
        done = true;
    };
    auto task = body();
    ASSERT_TRUE(runUntil([&] { return controller->rows().size() == 1; }, 20000));
    controller->dispose();
    controller.reset();
    ASSERT_TRUE(runUntil([&] { return done; }, 60000));
    settle();
    EXPECT_TRUE(toasts.isEmpty());
    ASSERT_TRUE(runUntil([&] { return link.receivedMessages(kAlice, "chat_message").size() == 1; }, 20000));
}

// Progress arriving every 10 ms is written at most every 100 ms, except 1.0, which always is.
TEST_F(ChatMediaHandlerTest, ProgressThrottle) {
    controller->mergeMessages({{{"id", "p"}, {"clientMessageId", "p"}, {"senderId", kAlice}, {"seqId", kPendingSeqId},
                                {"createdAt", clock.clock.nowMs()}, {"uploadProgress", 0.0}}});
    QList<double> written;
    QObject::connect(controller.get(), &ChatController::changed, controller.get(), [&] {
        const double p = controller->rows().at(0).value("uploadProgress").toDouble();
        if (written.isEmpty() || written.last() != p) written << p;
    });
    for (int i = 1; i <= 25; ++i) {
        controller->updateUploadProgress("p", i / 100.0);
        clock.clock.advance(10);
    }
    controller->updateUploadProgress("p", 1.0);
    EXPECT_EQ(written, QList<double>({0.01, 0.11, 0.21, 1.0}));
}


// Voice messages recorded from a WAV file made with sox (the capture input is a setting).
class ChatVoiceTest : public ChatMediaHandlerTest {
protected:
    void SetUp() override {
        ChatMediaHandlerTest::SetUp();
        const QString wav = home.filePath("speech.wav");
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "16000", "-c", "1", wav, "synth", "1.5", "sine", "440"}), 0);
        runTask(Preferences::instance().setString("voiceCaptureFormat", "wav"));
        runTask(Preferences::instance().setString("voiceCaptureInput", wav));
    }
    void TearDown() override {
        runTask(Preferences::instance().remove("voiceCaptureFormat"));
        runTask(Preferences::instance().remove("voiceCaptureInput"));
        ChatMediaHandlerTest::TearDown();
    }
    void run(QCoro::Task<> task) { runTask(std::move(task), 60000); }
    QList<QJsonObject> voiceMessages() {
        QList<QJsonObject> out;
        for (const QJsonObject& m : link.receivedMessages(kAlice, "chat_message"))
            if (m.value("contentType").toInt() == 2) out << m;
        return out;
    }
};

// Released after 0.4 s: sent with duration 1, the recording an m4a file on the server.
TEST_F(ChatVoiceTest, ShortRecordingSendsOneSecond) {
    run(controller->startRecording());
    ASSERT_TRUE(controller->isRecording());
    clock.clock.advance(400);
    run(controller->stopRecording());
    EXPECT_FALSE(controller->isRecording());
    ASSERT_TRUE(runUntil([&] { return voiceMessages().size() == 1; }, 20000));
    const QJsonObject content = jsonOfText(voiceMessages().first().value("content").toString());
    EXPECT_EQ(content.value("duration").toInt(), 1);
    const QByteArray audio = httpGet(QUrl(content.value("url").toString())).body;
    EXPECT_EQ(audio.mid(4, 4), "ftyp");
    ASSERT_TRUE(runUntil([&] { return controller->rows().size() == 1 && !controller->rows().pendingAt(0); }, 20000));
}

// A stop while the recorder is still starting waits for the start, then stops and sends; the
// length follows the clock.
TEST_F(ChatVoiceTest, StopDuringStartWaits) {
    auto starting = controller->startRecording();
    clock.clock.advance(2500);
    run(controller->stopRecording());
    ASSERT_TRUE(runUntil([&] { return voiceMessages().size() == 1; }, 20000));
    EXPECT_GE(jsonOfText(voiceMessages().first().value("content").toString()).value("duration").toInt(), 1);
    run(controller->stopRecording());  // nothing running: only logs
    EXPECT_EQ(voiceMessages().size(), 1);
}

// A cancelled recording is released without a row, an upload or a message.
TEST_F(ChatVoiceTest, CancelSendsNothing) {
    run(controller->startRecording());
    clock.clock.advance(3000);
    run(controller->cancelVoiceRecording());
    settle();
    EXPECT_EQ(controller->rows().size(), 0);
    EXPECT_EQ(uploadSteps(), 0);
    EXPECT_TRUE(voiceMessages().isEmpty());
}

// A failed voice upload leaves a failed pending message with the recording's path, which the
// reopened chat shows again.
TEST_F(ChatVoiceTest, FailedVoiceSurvivesReopening) {
    server.addFault({{"path", "/upload/put/"}, {"status", 503}, {"body", "{}"}, {"times", 1}});
    run(controller->startRecording());
    clock.clock.advance(1200);
    run(controller->stopRecording());
    ASSERT_EQ(controller->rows().size(), 1);
    EXPECT_TRUE(controller->rows().at(0).value("sendFailed").toBool());
    const QString cmid = controller->rows().at(0).value("clientMessageId").toString();
    controller->dispose();
    controller.reset();
    settle();
    // A conversation with stored messages: opening an empty one starts from the server's newest
    // page, which empties the list, pending rows included.
    seed(kDirect, 1, 2);
    seedConversation(kDirect, 0, 2);
    controller = std::make_unique<ChatController>(QVariantMap{{"id", kDirect}, {"type", 0}, {"peerId", kBob}}, std::nullopt, false,
                                                  ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr});
    runTask(controller->start(&scroll));
    settle();
    const qsizetype i = controller->rows().indexOfClientId(cmid);
    ASSERT_GE(i, 0);
    EXPECT_EQ(controller->rows().at(i).value("time"), "发送失败");
    const QString text = controller->rows().at(i).value("text").toString();
    EXPECT_TRUE(QFile::exists(jsonOfText(text).value("url").toString())) << text.toStdString();
    EXPECT_TRUE(voiceMessages().isEmpty());
}

}  // namespace
}  // namespace vontu::test
