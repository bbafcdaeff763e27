// Pictures and files sent from the chat page of the real program (the Release build of bin/vontu
// in processes of their own for alice and bob, the session's keyring, an X display, the test
// server in a process of its own): picked through the program's own file dialog, driven through
// its accessibility tree; the server's list of upload steps, the peer's stored messages and the
// rows the sender sees are what is checked. Also the received side of media naming a local file.

#include "support/program_fixture.h"
#include "support/run_task.h"
#include "support/seed_ids.h"
#include "support/program_test.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test::e2e;

const QString kInput = QStringLiteral("发送消息...");
// Waits on a loaded machine: the programs answer in well under a second when idle.
constexpr int kWaitMs = 30000;

QString compact(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

class MediaSendProgram : public TwoProgramTest {
protected:
    // Opens the conversation from the chats list (the row's own action) and waits for its input.
    void openChat(ProgramFixture& p, const QString& title) { ASSERT_TRUE(p.openConversation(title, kWaitMs)) << why(p); }

    // The showing nodes of the message list, read once.
    QList<AtspiInfo> messageNodes(ProgramFixture& p) { return p.shownMessageNodes(); }
    bool listShows(ProgramFixture& p, const std::function<bool(const QString&)>& match, int limitMs = kWaitMs) {
        return runUntil([&] {
            for (const AtspiInfo& info : messageNodes(p))
                if (match(info.name)) return true;
            return false;
        }, limitMs);
    }

    // Picks files as a user does in the program's own file dialog: the chat's button clicked with
    // the mouse, the paths written into the dialog's name field, its open button pressed.
    void pickInFileDialog(ProgramFixture& p, const QString& button, const QString& title, const QStringList& paths) {
        ASSERT_TRUE(p.click(button, kWaitMs)) << why(p);
        ASSERT_NO_FATAL_FAILURE(answerFileDialog(p, title, paths));
    }
    void answerFileDialog(ProgramFixture& p, const QString& title, const QStringList& paths) {
        ASSERT_TRUE(p.answerFileDialog(title, paths, kWaitMs)) << why(p);
    }

    // A click into the input: the keys pressed next go there.
    void focusInput(ProgramFixture& p) {
        const auto input = p.waitFor([&](const AtspiInfo& info) { return info.name == kInput && p.a11y().hasState(info.node, "editable"); },
                                     kWaitMs);
        ASSERT_TRUE(input) << why(p);
        ASSERT_TRUE(p.clickNode(*input)) << why(p);
    }
    QString inputText(ProgramFixture& p) {
        const auto input = p.waitFor([&](const AtspiInfo& info) { return info.name == kInput && p.a11y().hasState(info.node, "editable"); },
                                     kWaitMs);
        return input ? p.a11y().text(*input) : QStringLiteral("(no input)");
    }
    // Ctrl+V into the input while another program owns the clipboard with these contents.
    // keysBefore go to the input after the click that focuses it.
    void pasteFrom(ProgramFixture& p, const QStringList& clipboard, const QStringList& keysBefore = {}) {
        clipboardOwner.reset();
        clipboardOwner = std::make_unique<test::ClipboardOwner>(p.displayName(), clipboard);
        ASSERT_TRUE(clipboardOwner->ready()) << clipboardOwner->error().toStdString();
        ASSERT_NO_FATAL_FAILURE(focusInput(p));
        ASSERT_TRUE(p.pressKeys(keysBefore + QStringList{QStringLiteral("ctrl+v")}));
    }
    std::unique_ptr<test::ClipboardOwner> clipboardOwner;

    // The upload steps the server noted, in order.
    QJsonArray uploads() { return server.get(QStringLiteral("/__test/uploads")).toArray(); }
    QJsonArray serverRows() { return server.get(QStringLiteral("/__test/messages/rows?conversationId=%1").arg(kDirect)).toArray(); }

    // A stored message of the conversation in the user's store once one of that type is there.
    std::optional<QString> storedContent(ProgramFixture& p, const QString& userId, int contentType, const QString& contains) {
        std::optional<QString> found;
        runUntil([&] {
            const auto rows = p.query(userId, QStringLiteral("SELECT content FROM messages WHERE conversation_id = '%1' AND "
                                                             "content_type = %2 AND seq_id < 9007199254740991")
                                                  .arg(kDirect)
                                                  .arg(contentType));
            for (const QVariantList& row : rows)
                if (row.value(0).toString().contains(contains)) found = row.value(0).toString();
            return found.has_value();
        }, kWaitMs);
        return found;
    }

    // The files of a media id in the program's cache of decrypted media (under its own home).
    QStringList decryptedFiles(ProgramFixture& p, const QString& mediaId) {
        QStringList found;
        QDirIterator it(p.home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName().startsWith(mediaId) && !path.endsWith(QLatin1String(".vte1"))) found << path;
        }
        return found;
    }

    QString writePicture(const QString& name, QColor fill = QColor(40, 120, 200)) {
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(fill);
        QPainter painter(&picture);
        painter.fillRect(100, 100, 200, 150, QColor(230, 80, 40));
        painter.end();
        const QString path = QDir(files.path()).filePath(name);
        picture.save(path, "PNG");
        return path;
    }
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(files.path()).filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    QTemporaryDir files;
};

// Alice picks a PNG in the file dialog, sends it from the editor and then picks a file: the server
// notes presign, the blob's PUT, the thumbnail's PUT and finalize, both blobs opening and decoding;
// the file goes through the plain upload; bob's program stores a picture and a file message from
// her and shows them.
TEST_F(MediaSendProgram, PictureAndFileReachThePeer) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(bob, QStringLiteral("bob"), QStringLiteral("bob-pass-2"), {QStringLiteral("--multi-instance")}));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    ASSERT_NO_FATAL_FAILURE(openChat(bob, kAliceName));

    // The blob's PUT is held at the server for a while: the pending row shows its upload.
    server.control(QStringLiteral("/__test/faults"), {{"method", "PUT"}, {"path", "/upload/put/"}, {"delayMs", 4000}, {"times", 1}});
    const QString picture = writePicture(QStringLiteral("photo.png"));
    ASSERT_NO_FATAL_FAILURE(pickInFileDialog(alice, QStringLiteral("图片/视频"), QStringLiteral("选择图片或视频"), {picture}));
    // One picture opens the editor; its confirmation sends.
    const auto editor = alice.waitForName(QStringLiteral("编辑图片"), {}, kWaitMs);
    ASSERT_TRUE(editor) << why(alice);
    const auto send = alice.a11y().find(*editor, [](const AtspiInfo& info) {
        return info.name == QStringLiteral("发送") && info.roleName == QLatin1String("push button");
    });
    ASSERT_TRUE(send) << why(alice);
    ASSERT_TRUE(alice.a11y().doAction(*send, QStringLiteral("Press")));
    EXPECT_TRUE(listShows(alice, [](const QString& name) { return name.startsWith(QStringLiteral("图片 上传中")); })) << why(alice);

    const auto picturePayload = storedContent(bob, kBob, 1, QStringLiteral("\"url\""));
    ASSERT_TRUE(picturePayload) << why(bob);
    QJsonArray steps = uploads();
    QStringList kinds;
    for (const QJsonValue& step : steps) kinds << step.toObject().value("kind").toString();
    ASSERT_EQ(kinds, (QStringList{"encrypted_presign", "put", "put", "encrypted_finalize"})) << kinds.join(' ').toStdString();
    const QJsonObject presign = steps.at(0).toObject();
    EXPECT_EQ(presign.value("category").toString(), QStringLiteral("images"));
    EXPECT_EQ(presign.value("mime").toString(), QStringLiteral("image/png"));
    EXPECT_TRUE(presign.value("hasThumb").toBool());
    EXPECT_EQ(steps.at(1).toObject().value("objectKey"), presign.value("objectKey"));
    EXPECT_EQ(steps.at(2).toObject().value("objectKey"), presign.value("thumbObjectKey"));
    const QJsonObject finalize = steps.at(3).toObject();
    for (const char* blob : {"blob", "thumbnail"}) {
        SCOPED_TRACE(blob);
        EXPECT_TRUE(finalize.value(blob).toObject().value("opens").toBool()) << compact(finalize).toStdString();
        EXPECT_TRUE(finalize.value(blob).toObject().value("decodes").toBool()) << compact(finalize).toStdString();
    }
    // The message names the upload's media and the picture's size.
    const QJsonObject content = QJsonDocument::fromJson(picturePayload->toUtf8()).object();
    EXPECT_EQ(content.value("encrypted").toObject().value("mediaId").toString(), presign.value("mediaId").toString())
        << picturePayload->toStdString();
    EXPECT_EQ(content.value("width").toInt(), 640) << picturePayload->toStdString();
    EXPECT_EQ(content.value("height").toInt(), 480) << picturePayload->toStdString();
    // Alice's row is delivered (its time shown), bob's shows the picture.
    EXPECT_TRUE(listShows(alice, [](const QString& name) { return name.startsWith(QStringLiteral("图片 ")) && name.contains(':'); }))
        << why(alice);
    EXPECT_TRUE(listShows(bob, [](const QString& name) { return name.startsWith(QStringLiteral("图片 ")); })) << why(bob);
    // Bob's program fetched the thumbnail's blob and opened it into its cache: the bubble shows
    // the picture, not the error view.
    const QString mediaId = presign.value("mediaId").toString();
    EXPECT_TRUE(runUntil([&] { return !decryptedFiles(bob, mediaId).isEmpty(); }, kWaitMs)) << "nothing decrypted for " << mediaId.toStdString();
    EXPECT_FALSE(listShows(bob, [](const QString& name) { return name == QStringLiteral("图片加载失败"); }, 0)) << why(bob);

    const QString report = writeFile(QStringLiteral("report.pdf"), QByteArray("%PDF-1.4\n% a report\n") + QByteArray(4096, 'r'));
    ASSERT_NO_FATAL_FAILURE(pickInFileDialog(alice, QStringLiteral("文件"), QStringLiteral("选择文件"), {report}));
    const auto filePayload = storedContent(bob, kBob, 4, QStringLiteral("report.pdf"));
    ASSERT_TRUE(filePayload) << why(bob);
    const QJsonObject file = QJsonDocument::fromJson(filePayload->toUtf8()).object();
    EXPECT_EQ(file.value("size").toInteger(), QFileInfo(report).size());
    EXPECT_TRUE(file.value("url").toString().startsWith(QStringLiteral("http"))) << filePayload->toStdString();
    steps = uploads();
    kinds.clear();
    for (const QJsonValue& step : steps) kinds << step.toObject().value("kind").toString();
    EXPECT_EQ(kinds.mid(4), (QStringList{"presign", "put"})) << kinds.join(' ').toStdString();
    EXPECT_TRUE(listShows(bob, [](const QString& name) { return name.startsWith(QStringLiteral("report.pdf")); })) << why(bob);
}

// A picked MP4 goes out as a video with its first frame as thumbnail; three picked pictures open
// the preview, where the second is drawn on in the editor, and 发送(3) sends all three: the server
// notes four uploads, each with both blobs opening and decoding, the second picture's plaintext
// no longer the file picked; bob's program stores the video and the three pictures and shows them.
TEST_F(MediaSendProgram, VideoAndThreePicturesReachThePeer) {
    const QString clip = QDir(files.path()).filePath(QStringLiteral("clip.mp4"));
    const int made = QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15",
                                                                  "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip});
    if (made != 0) GTEST_SKIP() << "the ffmpeg program could not make the video";
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(bob, QStringLiteral("bob"), QStringLiteral("bob-pass-2"), {QStringLiteral("--multi-instance")}));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    ASSERT_NO_FATAL_FAILURE(openChat(bob, kAliceName));

    ASSERT_NO_FATAL_FAILURE(pickInFileDialog(alice, QStringLiteral("图片/视频"), QStringLiteral("选择图片或视频"), {clip}));
    const auto video = storedContent(bob, kBob, 3, QStringLiteral("\"url\""));
    ASSERT_TRUE(video) << why(bob);
    EXPECT_TRUE(listShows(bob, [](const QString& name) { return name.startsWith(QStringLiteral("视频 ")); })) << why(bob);
    // Its cover came through bob's decrypted cache.
    const QString videoId = QJsonDocument::fromJson(video->toUtf8()).object().value("encrypted").toObject().value("mediaId").toString();
    ASSERT_FALSE(videoId.isEmpty()) << video->toStdString();
    EXPECT_TRUE(runUntil([&] { return !decryptedFiles(bob, videoId).isEmpty(); }, kWaitMs)) << "nothing decrypted for " << videoId.toStdString();
    EXPECT_FALSE(listShows(bob, [](const QString& name) { return name == QStringLiteral("视频封面加载失败"); }, 0)) << why(bob);

    const QStringList pictures = {writePicture(QStringLiteral("one.png"), QColor(200, 40, 40)),
                                  writePicture(QStringLiteral("two.png"), QColor(40, 200, 40)),
                                  writePicture(QStringLiteral("three.png"), QColor(40, 40, 200))};
    ASSERT_NO_FATAL_FAILURE(pickInFileDialog(alice, QStringLiteral("图片/视频"), QStringLiteral("选择图片或视频"), pictures));
    const auto preview = alice.waitForName(QStringLiteral("发送图片预览"), {}, kWaitMs);
    ASSERT_TRUE(preview) << why(alice);
    ASSERT_TRUE(alice.act(QStringLiteral("第2张"), QStringLiteral("Press"), kWaitMs)) << why(alice);
    ASSERT_TRUE(alice.waitForName(QStringLiteral("2 / 3"), {}, kWaitMs)) << why(alice);
    ASSERT_TRUE(alice.act(QStringLiteral("编辑"), QStringLiteral("Press"), kWaitMs)) << why(alice);
    const auto canvas = alice.waitForName(QStringLiteral("画布"), {}, kWaitMs);
    ASSERT_TRUE(canvas) << why(alice);
    ASSERT_TRUE(alice.drag(*canvas, {0.3, 0.5}, {0.7, 0.55})) << why(alice);
    ASSERT_TRUE(runUntil([&] {
        const auto undo = alice.waitForName(QStringLiteral("撤销"), {}, 0);
        return undo && alice.a11y().hasState(*undo, QStringLiteral("enabled"));
    }, kWaitMs)) << "the drag made no stroke " << why(alice);
    ASSERT_TRUE(alice.act(QStringLiteral("完成"), QStringLiteral("Press"), kWaitMs)) << why(alice);
    ASSERT_TRUE(alice.waitForName(QStringLiteral("发送(3)"), {}, kWaitMs)) << why(alice);
    ASSERT_TRUE(alice.act(QStringLiteral("发送(3)"), QStringLiteral("Press"), kWaitMs)) << why(alice);

    ASSERT_TRUE(runUntil([&] {
        return bob.query(kBob, QStringLiteral("SELECT COUNT(*) FROM messages WHERE conversation_id = '%1' AND content_type = 1")
                                   .arg(kDirect))
                   .value(0)
                   .value(0)
                   .toInt() == 3;
    }, kWaitMs)) << why(bob);
    QList<QJsonObject> finals;
    QMap<QString, int> kinds;
    for (const QJsonValue& step : uploads()) {
        kinds[step.toObject().value("kind").toString()] += 1;
        if (step.toObject().value("kind") == QLatin1String("encrypted_finalize")) finals << step.toObject();
    }
    EXPECT_EQ(kinds.value("encrypted_presign"), 4);
    EXPECT_EQ(kinds.value("put"), 8);
    ASSERT_EQ(finals.size(), 4);
    QList<qint64> pictureSizes;
    for (const QJsonObject& f : finals) {
        for (const char* blob : {"blob", "thumbnail"}) {
            EXPECT_TRUE(f.value(blob).toObject().value("opens").toBool()) << blob << compact(f).toStdString();
            EXPECT_TRUE(f.value(blob).toObject().value("decodes").toBool()) << blob << compact(f).toStdString();
        }
        const QJsonObject body = f.value("body").toObject();
        if (body.value("category") == QLatin1String("images")) pictureSizes << body.value("plainSize").toInteger();
    }
    ASSERT_EQ(pictureSizes.size(), 3);
    EXPECT_TRUE(pictureSizes.contains(QFileInfo(pictures[0]).size()));
    EXPECT_FALSE(pictureSizes.contains(QFileInfo(pictures[1]).size())) << "the second picture went out unedited";
    EXPECT_TRUE(pictureSizes.contains(QFileInfo(pictures[2]).size()));
    EXPECT_TRUE(listShows(alice, [](const QString& name) { return name.startsWith(QStringLiteral("视频 ")) && name.contains(':'); }))
        << why(alice);
}

// A file whose PUT fails once leaves a failed row; its resend mark sends it again, the row showing
// the upload's progress: the server holds one message of it, under the client message id of the
// failed row.
TEST_F(MediaSendProgram, FailedFileIsSentAgainWithItsId) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    server.control(QStringLiteral("/__test/faults"), {{"method", "PUT"}, {"path", "/upload/put/"}, {"status", 500}, {"times", 1}});

    const QString notes = writeFile(QStringLiteral("notes.txt"), QByteArray(2048, 'n'));
    ASSERT_NO_FATAL_FAILURE(pickInFileDialog(alice, QStringLiteral("文件"), QStringLiteral("选择文件"), {notes}));
    const auto mark = alice.waitForName(QStringLiteral("发送失败，重新发送"), {}, kWaitMs);
    ASSERT_TRUE(mark) << why(alice);
    // The failed row is stored as pending under its client message id.
    QString failedId;
    ASSERT_TRUE(runUntil([&] {
        const auto rows = alice.query(kAlice, QStringLiteral("SELECT client_message_id, content FROM pending_messages"));
        for (const QVariantList& row : rows)
            if (row.value(1).toString().contains(QStringLiteral("notes.txt"))) failedId = row.value(0).toString();
        return !failedId.isEmpty();
    }, kWaitMs));
    for (const QJsonValue& row : serverRows())
        EXPECT_FALSE(row.toObject().value("content").toString().contains(QStringLiteral("notes.txt")));

    // The second PUT is held at the server for a while: the row shows the upload's progress.
    server.control(QStringLiteral("/__test/faults"), {{"method", "PUT"}, {"path", "/upload/put/"}, {"delayMs", 4000}, {"times", 1}});
    ASSERT_TRUE(alice.a11y().doAction(*mark, QStringLiteral("Press"))) << why(alice);
    EXPECT_TRUE(listShows(alice, [](const QString& name) {
        return name.startsWith(QStringLiteral("notes.txt")) && name.contains(QStringLiteral("上传中")) && name.contains('%');
    })) << why(alice);
    QList<QJsonObject> sent;
    ASSERT_TRUE(runUntil([&] {
        sent.clear();
        for (const QJsonValue& row : serverRows())
            if (row.toObject().value("content").toString().contains(QStringLiteral("notes.txt"))) sent << row.toObject();
        return !sent.isEmpty();
    }, kWaitMs)) << why(alice);
    // Still one after the row has settled as delivered.
    EXPECT_TRUE(listShows(alice, [](const QString& name) { return name.startsWith(QStringLiteral("notes.txt")) && name.contains(':'); }))
        << why(alice);
    sent.clear();
    for (const QJsonValue& row : serverRows())
        if (row.toObject().value("content").toString().contains(QStringLiteral("notes.txt"))) sent << row.toObject();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("clientMessageId").toString(), failedId);
    EXPECT_TRUE(QJsonDocument::fromJson(sent.first().value("content").toString().toUtf8())
                    .object()
                    .value("url")
                    .toString()
                    .startsWith(QStringLiteral("http")));
}

// The file button's limit on sparse files, the plain upload's presign failing: exactly 20 GiB
// reaches the presign and leaves a failed row, one byte more gets the toast and asks nothing of the
// server. A HEIC picture picked alone for the media sender gets its toast without the editor, no
// row, and nothing of it is uploaded.
TEST_F(MediaSendProgram, FileLimitAndHeicRefusals) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    server.control(QStringLiteral("/__test/faults"), {{"method", "POST"}, {"path", "/api/upload/direct/presign"}, {"status", 500}});
    constexpr qint64 kLimit = 20LL * 1024 * 1024 * 1024;
    const auto sparse = [&](const QString& name, qint64 size) {
        const QString path = QDir(files.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size)) << name.toStdString();
        return path;
    };
    const auto presigns = [&] {
        int n = 0;
        for (const QJsonValue& r : server.get(QStringLiteral("/__test/requests")).toArray())
            if (r.toObject().value("path").toString().endsWith(QLatin1String("/api/upload/direct/presign"))) ++n;  // any node
        return n;
    };

    ASSERT_NO_FATAL_FAILURE(pickInFileDialog(alice, QStringLiteral("文件"), QStringLiteral("选择文件"), {sparse("exact.bin", kLimit)}));
    EXPECT_TRUE(runUntil([&] { return presigns() >= 1; }, kWaitMs));
    EXPECT_TRUE(alice.waitForName(QStringLiteral("发送失败，重新发送"), {}, kWaitMs)) << why(alice);
    const int asked = presigns();

    ASSERT_NO_FATAL_FAILURE(pickInFileDialog(alice, QStringLiteral("文件"), QStringLiteral("选择文件"), {sparse("over.bin", kLimit + 1)}));
    EXPECT_TRUE(toastShows(alice, QStringLiteral("文件大小不能超过 20GB"))) << why(alice);
    EXPECT_EQ(presigns(), asked);
    EXPECT_FALSE(listShows(alice, [](const QString& name) { return name.startsWith(QStringLiteral("over.bin")); }, 0)) << why(alice);

    const QString heic = writeFile(QStringLiteral("photo.HEIC"), QByteArray("\0\0\0\x18" "ftypheic", 12) + QByteArray(1024, 'h'));
    ASSERT_NO_FATAL_FAILURE(pickInFileDialog(alice, QStringLiteral("图片/视频"), QStringLiteral("选择图片或视频"), {heic}));
    EXPECT_TRUE(toastShows(alice, QStringLiteral("Windows 桌面暂不支持直接粘贴 HEIC/HEIF，请先转成 JPG/PNG"))) << why(alice);
    EXPECT_FALSE(alice.waitForName(QStringLiteral("编辑图片"), {}, 0)) << why(alice);
    EXPECT_FALSE(listShows(alice, [](const QString& name) { return name.startsWith(QStringLiteral("图片")); }, 0)) << why(alice);
    int encrypted = 0;
    for (const QJsonValue& step : uploads()) encrypted += step.toObject().value("kind") == QLatin1String("encrypted_presign");
    EXPECT_EQ(encrypted, 0);
}

// A pasted screenshot goes out at once as a PNG picture, without the editor. photo.HEIC,
// report.pdf and clip.mp4 dragged from another program and dropped on the chat page open the
// send-files dialog with three rows; report.pdf removed and notes.txt added through the dialog's
// picker, 发送 refuses the HEIC with its toast, sends notes.txt as a file message and the video
// through the media sender. A clipboard with the same files and a picture offers the files, not
// the picture; that dialog, emptied row by row, closes and sends nothing. Pasted text replaces the
// input's selection.
TEST_F(MediaSendProgram, PastedPictureDroppedFilesAndText) {
    const QString clip = QDir(files.path()).filePath(QStringLiteral("clip.mp4"));
    const int made = QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15",
                                                                  "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip});
    if (made != 0) GTEST_SKIP() << "the ffmpeg program could not make the video";
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    const auto kindsOf = [&] {
        QStringList kinds;
        for (const QJsonValue& step : uploads()) kinds << step.toObject().value("kind").toString();
        return kinds;
    };

    const QString shot = writePicture(QStringLiteral("shot.png"), QColor(250, 250, 250));
    ASSERT_NO_FATAL_FAILURE(pasteFrom(alice, {QStringLiteral("--image"), shot}));
    ASSERT_TRUE(runUntil([&] { return kindsOf().contains(QStringLiteral("encrypted_finalize")); }, kWaitMs)) << why(alice);
    const QJsonArray pictureSteps = uploads();
    const QJsonObject presign = pictureSteps.at(0).toObject();
    EXPECT_EQ(presign.value("extension").toString(), QStringLiteral("png"));
    EXPECT_EQ(presign.value("mime").toString(), QStringLiteral("image/png"));
    EXPECT_TRUE(pictureSteps.at(3).toObject().value("blob").toObject().value("decodes").toBool());
    EXPECT_FALSE(alice.waitForName(QStringLiteral("编辑图片"), {}, 0));
    EXPECT_TRUE(listShows(alice, [](const QString& name) { return name.startsWith(QStringLiteral("图片 ")) && name.contains(':'); }))
        << why(alice);

    const QString heic = writeFile(QStringLiteral("photo.HEIC"), QByteArray(2048, 'h'));
    const QString report = writeFile(QStringLiteral("report.pdf"), QByteArray("%PDF-1.4\n") + QByteArray(2048, 'r'));
    const QString notes = writeFile(QStringLiteral("notes.txt"), QByteArray(3000, 'n'));
    const auto list = alice.waitForName(QStringLiteral("消息"), {}, kWaitMs);
    ASSERT_TRUE(list) << why(alice);
    ASSERT_TRUE(alice.dropFiles(*list, {heic, report, clip})) << why(alice);
    const auto dialog = alice.waitForName(QStringLiteral("发送文件"), {}, kWaitMs);
    ASSERT_TRUE(dialog) << why(alice);
    EXPECT_TRUE(alice.waitForName(QStringLiteral("3 个文件"), {}, kWaitMs)) << why(alice);
    for (const char* name : {"photo.HEIC", "report.pdf", "clip.mp4"})
        EXPECT_TRUE(alice.waitForName(QString::fromUtf8(name), {}, kWaitMs)) << name << why(alice);
    ASSERT_TRUE(alice.act(QStringLiteral("移除 report.pdf"), QStringLiteral("Press"), kWaitMs)) << why(alice);
    EXPECT_TRUE(alice.waitForName(QStringLiteral("2 个文件"), {}, kWaitMs)) << why(alice);
    // The dialog's own 添加 (the chats list has one too).
    const auto add = alice.a11y().find(*dialog, [](const AtspiInfo& info) {
        return info.name == QStringLiteral("添加") && info.roleName == QLatin1String("push button");
    });
    ASSERT_TRUE(add) << why(alice);
    ASSERT_TRUE(alice.a11y().doAction(*add, QStringLiteral("Press")));
    ASSERT_NO_FATAL_FAILURE(answerFileDialog(alice, QStringLiteral("选择文件"), {notes}));
    EXPECT_TRUE(alice.waitForName(QStringLiteral("3 个文件"), {}, kWaitMs)) << why(alice);
    EXPECT_TRUE(alice.waitForName(QStringLiteral("notes.txt"), {}, kWaitMs)) << why(alice);
    const auto send = alice.a11y().find(*dialog, [](const AtspiInfo& info) {
        return info.name == QStringLiteral("发送") && info.roleName == QLatin1String("push button");
    });
    ASSERT_TRUE(send) << why(alice);
    ASSERT_TRUE(alice.a11y().doAction(*send, QStringLiteral("Press")));
    EXPECT_TRUE(toastShows(alice, QStringLiteral("Windows 桌面暂不支持直接粘贴 HEIC/HEIF，请先转成 JPG/PNG"))) << why(alice);

    const auto sentContents = [&] {
        QStringList contents;
        for (const QJsonValue& row : serverRows()) contents << row.toObject().value("content").toString();
        return contents;
    };
    ASSERT_TRUE(runUntil([&] {
        const QStringList contents = sentContents();
        return contents.size() == 3 && contents.filter(QStringLiteral("notes.txt")).size() == 1;
    }, kWaitMs)) << sentContents().join('\n').toStdString();
    const QStringList contents = sentContents();
    EXPECT_TRUE(contents.filter(QStringLiteral("report.pdf")).isEmpty());
    EXPECT_TRUE(contents.filter(QStringLiteral("HEIC"), Qt::CaseInsensitive).isEmpty());
    QStringList categories;
    for (const QJsonValue& step : uploads())
        if (step.toObject().value("kind") == QLatin1String("encrypted_presign")) categories << step.toObject().value("category").toString();
    EXPECT_EQ(categories, (QStringList{"images", "videos"}));
    EXPECT_TRUE(alice.output().contains(QStringLiteral("source=paste.files"))) << "the video did not go through the media sender";

    // Files and a picture on the clipboard: the files are offered. Emptied row by row, the dialog
    // closes with nothing sent.
    const int stepsBefore = int(uploads().size());
    const QStringList copied{QStringLiteral("--files"), QStringList{heic, report, clip}.join(QLatin1Char(',')), QStringLiteral("--image"), shot};
    ASSERT_NO_FATAL_FAILURE(pasteFrom(alice, copied));
    ASSERT_TRUE(alice.waitForName(QStringLiteral("发送文件"), {}, kWaitMs)) << why(alice);
    EXPECT_TRUE(alice.waitForName(QStringLiteral("3 个文件"), {}, kWaitMs)) << why(alice);
    for (const char* name : {"移除 photo.HEIC", "移除 report.pdf", "移除 clip.mp4"})
        ASSERT_TRUE(alice.act(QString::fromUtf8(name), QStringLiteral("Press"), kWaitMs)) << name << why(alice);
    EXPECT_TRUE(runUntil([&] { return !alice.waitForName(QStringLiteral("发送文件"), {}, 0); }, kWaitMs)) << why(alice);
    EXPECT_EQ(uploads().size(), stepsBefore);
    EXPECT_EQ(sentContents().size(), 3);

    // Text replaces the selection.
    ASSERT_TRUE(alice.setText(kInput, QStringLiteral("hello world")));
    ASSERT_NO_FATAL_FAILURE(pasteFrom(alice, {QStringLiteral("--text"), QStringLiteral("粘贴的文字")}, {QStringLiteral("ctrl+a")}));
    EXPECT_TRUE(runUntil([&] { return inputText(alice) == QStringLiteral("粘贴的文字"); }, kWaitMs)) << inputText(alice).toStdString();
}

// Bob's picture, sticker, video and file messages naming "/etc/hostname" show alice the error
// views, and a tap on the file opens nothing.
TEST_F(MediaSendProgram, ReceivedLocalPathsShowTheErrorView) {
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(server.wsUrl(), server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"))))
        << peer.error().toStdString();
    const QString local = QStringLiteral("/etc/hostname");
    struct Sent {
        int type;
        QJsonObject content;
    };
    const QList<Sent> messages = {
        {1, {{"url", local}, {"width", 300}, {"height", 200}}},
        {8, {{"url", local}}},
        {3, {{"url", "https://media.example/v.mp4"}, {"thumbnail", local}, {"width", 640}, {"height", 360}}},
        {4, {{"url", local}, {"name", "hostname"}, {"size", 12}}},
    };
    for (const Sent& m : messages)
        ASSERT_FALSE(peer.sendText(kDirect, compact(m.content), kWaitMs, {{"contentType", m.type}}).isEmpty()) << peer.error().toStdString();

    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    for (const QString& error : {QStringLiteral("图片加载失败"), QStringLiteral("表情加载失败"), QStringLiteral("视频封面加载失败")})
        EXPECT_TRUE(listShows(alice, [&](const QString& name) { return name == error; })) << error.toStdString() << why(alice);

    std::optional<AtspiNode> file;
    ASSERT_TRUE(runUntil([&] {
        for (const AtspiInfo& info : messageNodes(alice))
            if (info.name.startsWith(QStringLiteral("hostname ")) && !alice.a11y().find(info.node, [](const AtspiInfo& c) {
                    return c.name == QStringLiteral("头像");
                }))
                file = info.node;
        return file.has_value();
    }, kWaitMs)) << why(alice);
    ASSERT_TRUE(alice.clickNode(*file)) << why(alice);
    EXPECT_FALSE(alice.waitForName(QStringLiteral("文件详情"), {}, 3000)) << why(alice);
    EXPECT_TRUE(alice.running());
}

}  // namespace
}  // namespace vontu
