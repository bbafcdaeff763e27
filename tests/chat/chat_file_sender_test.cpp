// Files dropped, pasted or picked into a chat with bob on a real engine, store and test server:
// the split between media and file messages, the size limit, and resending failed messages.
#include "chat_media_fixture.h"

#include "chat/chat_file_sender.h"
#include "chat/pending_seq_id.h"

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

class ChatFileSenderTest : public ChatMediaFixture {
protected:
    void TearDown() override {
        ChatFileSender::setDialogs({});
        ChatMediaFixture::TearDown();
    }
    QString fileWith(const QString& name, const QByteArray& bytes) {
        const QString path = home.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Runs the task to its end while the link delivers.
    void finish(QCoro::Task<> task) {
        runTask(std::move(task), 120000);
        settle();
    }
    QList<QJsonObject> sentOfType(int type) {
        QList<QJsonObject> out;
        for (const QJsonObject& m : link.receivedMessages(kAlice, "chat_message"))
            if (m.value("contentType").toInt() == type) out << m;
        return out;
    }
    int requestsTo(const QString& path) {
        int n = 0;
        for (const QJsonValue& r : server.recordedRequests())
            if (r.toObject().value("path").toString() == path) ++n;
        return n;
    }
    qsizetype rowOf(const QString& cmid) { return controller->rows().indexOfClientId(cmid); }
};

// A drop of a HEIC picture, a PDF and a video, confirmed as offered: the HEIC is refused with its
// toast, the PDF becomes a file message bob's server copy can be fetched from, the video goes to
// the media sender.
TEST_F(ChatFileSenderTest, DroppedFilesGoTheirWays) {
    QStringList offered;
    ChatFileSender::setDialogs({{}, [&offered](ChatController&, QStringList files) -> QCoro::Task<std::optional<QStringList>> {
                                    offered = files;
                                    co_return files;
                                }});
    const QByteArray pdfBytes = QByteArray("%PDF-1.4\n") + QByteArray(3000, 'x');
    const QStringList dropped{fileWith("photo.HEIC", "not really"), fileWith("report.pdf", pdfBytes),
                              fileWith("clip.mp4", [] {
                                  QFile f(kMediaFixtures + "/rotated_320x240.mp4");
                                  f.open(QIODevice::ReadOnly);
                                  return f.readAll();
                              }())};
    finish(ChatFileSender::confirmAndSendFiles(*controller, dropped));
    EXPECT_EQ(offered, dropped);
    EXPECT_EQ(toasts, QStringList{"Windows 桌面暂不支持直接粘贴 HEIC/HEIF，请先转成 JPG/PNG"});

    const QList<QJsonObject> files = sentOfType(4);
    ASSERT_EQ(files.size(), 1);
    const QString content = files.first().value("content").toString();
    EXPECT_TRUE(content.startsWith("{\"url\":\"http")) << content.toStdString();  // keys in their order
    const QJsonObject file = jsonOfText(content);
    EXPECT_EQ(file.value("name").toString(), "report.pdf");
    EXPECT_EQ(file.value("size").toInteger(), pdfBytes.size());
    EXPECT_EQ(httpGet(QUrl(file.value("url").toString())).body, pdfBytes);
    EXPECT_EQ(sentOfType(3).size(), 1);
    EXPECT_TRUE(sentOfType(1).isEmpty());
    ASSERT_TRUE(runUntil([&] { return rowOf(files.first().value("clientMessageId").toString()) >= 0 &&
                                      !controller->rows().pendingAt(rowOf(files.first().value("clientMessageId").toString())); },
                         20000));
}

// A dialog left or emptied sends nothing.
TEST_F(ChatFileSenderTest, NothingConfirmedSendsNothing) {
    ChatFileSender::setDialogs({{}, [](ChatController&, QStringList) -> QCoro::Task<std::optional<QStringList>> {
                                    co_return std::nullopt;
                                }});
    finish(ChatFileSender::confirmAndSendFiles(*controller, {fileWith("a.txt", "a")}));
    EXPECT_EQ(controller->rows().size(), 0);
    EXPECT_EQ(requestsTo("/api/upload/direct/presign"), 0);
}

// 20 GiB exactly is offered to the server (its signing scripted to fail, so nothing is read); one
// byte more is refused before any row.
TEST_F(ChatFileSenderTest, TwentyGibibyteLimit) {
    server.addFault({{"path", "/api/upload/direct/presign"}, {"status", 500}, {"body", "{}"}});
    struct Case {
        const char* name;
        qint64 size;
        int rows;
        QString toast;
        int presigns;
    };
    const Case cases[] = {
        {"exactly 20 GiB", ChatFileSender::kMaxFileBytes, 1, "上传文件失败", 1},
        {"one byte more", ChatFileSender::kMaxFileBytes + 1, 1, "文件大小不能超过 20GB", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        const QString path = home.filePath(QStringLiteral("big_%1.bin").arg(c.size));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(c.size));
        f.close();
        finish(ChatFileSender::sendFileFromPath(*controller, path));
        EXPECT_EQ(toasts, QStringList{c.toast});
        EXPECT_EQ(controller->rows().size(), c.rows);
        EXPECT_EQ(requestsTo("/api/upload/direct/presign"), c.presigns);
        QFile::remove(path);
    }
    ASSERT_EQ(controller->rows().size(), 1);
    EXPECT_TRUE(controller->rows().at(0).value("sendFailed").toBool());
}

// A file whose storage refused the PUT once is resent: bob's side holds one message with the
// failed row's client message id, and the row is acknowledged.
TEST_F(ChatFileSenderTest, FailedFileResentWithItsId) {
    server.addFault({{"path", "/upload/put/"}, {"status", 503}, {"body", "{}"}, {"times", 1}});
    finish(ChatFileSender::sendFileFromPath(*controller, fileWith("notes.txt", "hello bob")));
    ASSERT_EQ(controller->rows().size(), 1);
    ASSERT_TRUE(controller->rows().at(0).value("sendFailed").toBool());
    EXPECT_EQ(toasts, QStringList{"上传文件失败"});
    const QString cmid = controller->rows().at(0).value("clientMessageId").toString();
    EXPECT_TRUE(sentOfType(4).isEmpty());

    finish(controller->resendMessage(cmid));
    const QList<QJsonObject> files = sentOfType(4);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first().value("clientMessageId").toString(), cmid);
    EXPECT_EQ(httpGet(QUrl(jsonOfText(files.first().value("content").toString()).value("url").toString())).body, "hello bob");
    ASSERT_TRUE(runUntil([&] { return rowOf(cmid) >= 0 && !controller->rows().pendingAt(rowOf(cmid)); }, 20000));
    EXPECT_EQ(controller->rows().size(), 1);
}

// Failed rows of each kind resent: what goes over the link, and what the row keeps.
TEST_F(ChatFileSenderTest, ResendByKind) {
    const QString thumb = picture("thumb.jpg", {32, 18});
    const QString video = home.filePath("clip.mp4");
    QFile::copy(kMediaFixtures + "/rotated_320x240.mp4", video);
    struct Case {
        const char* name;
        int type;
        QString text;
        QVariantMap extra;
        bool sent;                 // a chat message goes out
        QString sentContentStart;  // what its content starts with ("" when not checked)
        QString failureLog;        // logged when the re-upload fails
    };
    const Case cases[] = {
        {"text with its reply", 0, "hi", {{"replyTo", QVariantMap{{"messageId", "m-1"}}}}, true, "hi", ""},
        {"file deleted meanwhile", 4, R"({"url":"/nowhere/gone.pdf","name":"gone.pdf","size":3})", {}, false, "", "本地文件不存在: /nowhere/gone.pdf"},
        {"picture already stored", 1, R"({"url":"https://cdn.example/p.jpg","width":2,"height":1})", {}, true,
         R"({"url":"https://cdn.example/p.jpg")", ""},
        {"video with its local thumbnail", 3,
         QString::fromUtf8(R"({"url":"%1","thumbnail":"%2","width":240,"height":320})").arg(video, thumb), {}, true, "", ""},
        {"sticker", 8, R"({"url":"https://cdn.example/s.png"})", {}, true, R"({"url":"https://cdn.example/s.png"})", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cmid = QStringLiteral("resend-%1").arg(++n);
        QVariantMap row{{"id", cmid}, {"clientMessageId", cmid}, {"senderId", kAlice}, {"isMe", true}, {"text", c.text},
                        {"contentType", c.type}, {"seqId", kPendingSeqId}, {"createdAt", clock.clock.nowMs()},
                        {"sendFailed", true}};
        for (auto it = c.extra.cbegin(); it != c.extra.cend(); ++it) row.insert(it.key(), it.value());
        controller->mergeMessages({row});
        log.clear();
        finish(controller->resendMessage(cmid));
        QList<QJsonObject> mine;
        const auto collect = [&] {
            mine.clear();
            for (const QJsonObject& m : link.receivedMessages(kAlice, "chat_message"))
                if (m.value("clientMessageId").toString() == cmid) mine << m;
            return !mine.isEmpty();
        };
        if (c.sent) {
            ASSERT_TRUE(runUntil(collect, 20000));
        }
        collect();
        ASSERT_EQ(mine.size(), c.sent ? 1 : 0);
        const qsizetype i = rowOf(cmid);
        ASSERT_GE(i, 0);
        if (!c.sent) {
            EXPECT_TRUE(controller->rows().at(i).value("sendFailed").toBool());
            EXPECT_FALSE(controller->rows().at(i).contains("time"));
            EXPECT_TRUE(log.contains("[RESEND] Re-upload failed for " + cmid + ": " + c.failureLog));
            continue;
        }
        const QJsonObject sent = mine.first();
        EXPECT_EQ(sent.value("contentType").toInt(), c.type);
        EXPECT_FALSE(sent.contains("mentions"));
        if (!c.sentContentStart.isEmpty()) {
            EXPECT_TRUE(sent.value("content").toString().startsWith(c.sentContentStart));
        }
        if (c.type == 0) {
            EXPECT_EQ(sent.value("replyToMessageId").toString(), "m-1");
        }
        if (c.type == 3) {
            const QJsonObject content = jsonOfText(sent.value("content").toString());
            EXPECT_EQ(content.value("thumbnail").toString(), thumb);
            EXPECT_TRUE(content.value("url").toString().startsWith("http"));
            EXPECT_TRUE(content.contains("encrypted"));
            EXPECT_EQ(content.value("width").toInt(), 240);
        }
    }
}

// A re-upload that fails after reporting progress: the row is failed again, keeps the last
// fraction and loses its status text.
TEST_F(ChatFileSenderTest, FailedReuploadKeepsItsProgress) {
    server.addFault({{"path", "/upload/put/"}, {"status", 503}, {"body", "{}"}, {"times", 1}});
    const QString cmid = QStringLiteral("resend-video");
    const QString video = home.filePath("clip.mp4");
    QFile::copy(kMediaFixtures + "/rotated_320x240.mp4", video);
    controller->mergeMessages({{{"id", cmid}, {"clientMessageId", cmid}, {"senderId", kAlice}, {"isMe", true},
                                {"text", QString::fromUtf8(R"({"url":"%1"})").arg(video)}, {"contentType", 3},
                                {"seqId", kPendingSeqId}, {"createdAt", clock.clock.nowMs()}, {"sendFailed", true}}});
    finish(controller->resendMessage(cmid));
    const QVariantMap row = controller->rows().at(rowOf(cmid));
    EXPECT_TRUE(row.value("sendFailed").toBool());
    EXPECT_FALSE(row.contains("time"));
    EXPECT_GE(row.value("uploadProgress").toDouble(), 0.3);
    EXPECT_TRUE(link.receivedMessages(kAlice, "chat_message").isEmpty());
}

}  // namespace
}  // namespace vontu::test
