// The gallery in the real program (the Release build of bin/vontu in a process of its own, on an X
// display, with the session's keyring, against the test server in a process of its own): bob's
// conversation holds an encrypted picture, a plain picture on the object-storage domain and an
// encrypted video, sealed and uploaded at the server as his client would. Alice taps the picture
// with the mouse and pages with the keyboard; what the gallery shows is read from its
// accessibility tree and, for the pictures, from the screen's pixels.

#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/program_fixture.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace vontu {
namespace {

using test::AtspiInfo;
using test::AtspiNode;
using test::DevServerProcess;
using test::ProgramFixture;
using test::runUntil;

using test::kBob;
using test::kBobName;
using test::kDirect;

// Waits on a loaded machine: the program answers in well under a second when idle.
constexpr int kGalleryWaitMs = 30000;
// The colours the two pictures are filled with, told apart on the screen.
const QColor kSealedColour(200, 40, 150);
const QColor kPlainColour(40, 170, 90);
const QRegularExpression kGalleryCounter(QStringLiteral("^(\\d+) / (\\d+)$"));

// The size bob's two pictures are made at.
constexpr QSize kPictureSize(640, 480);

bool sameColour(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 && std::abs(a.blue() - b.blue()) <= 12;
}

class GalleryProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        ASSERT_TRUE(alice.ready()) << alice.error().toStdString();
        alice.setNodeConfigUrl(server.nodeConfigUrl());
        // The test server stands for the object storage: its pictures are asked for resized.
        alice.setEnvironment(QStringLiteral("VONTU_OSS_PUBLIC_DOMAIN"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
        bobToken = server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
        ASSERT_FALSE(bobToken.isEmpty());
    }
    void TearDown() override {
        if (alice.running()) alice.kill();
        if (HasFailure()) std::cerr << alice.allOutput().toStdString() << std::endl;
    }

    std::string why() { return alice.describe().toStdString(); }

    // The bytes sealed at the server under the object key, as an encrypted upload stores them.
    QJsonObject seal(const QString& objectKey, const QString& mediaId, const QByteArray& bytes) {
        return server
            .control(QStringLiteral("/__test/media/encrypt"),
                     {{"objectKey", objectKey}, {"mediaId", mediaId}, {"dataB64", QString::fromLatin1(bytes.toBase64())}})
            .toObject();
    }
    // Bob's plain upload through the signed upload address; the object's address.
    QString bobUploads(const QString& category, const QString& extension, const QString& contentType, const QByteArray& bytes) {
        const QJsonObject ask{{"category", category}, {"extension", extension}, {"contentType", contentType}};
        const auto presigned = test::httpRequest(QStringLiteral("POST"), QUrl(server.httpBase() + QStringLiteral("/api/upload/direct/presign")),
                                                 QJsonDocument(ask).toJson(QJsonDocument::Compact),
                                                 {{"authorization", "Bearer " + bobToken.toUtf8()}, {"content-type", "application/json"}});
        const QJsonObject data = presigned.json().value("data").toObject();
        const auto put = test::httpRequest(QStringLiteral("PUT"), QUrl(data.value("putUrl").toString()), bytes,
                                           {{"content-type", contentType.toUtf8()}});
        return put.status == 200 ? data.value("fileUrl").toString() : QString();
    }
    // A message of bob's in the direct chat; its id.
    QString bobPosts(int contentType, const QString& content) {
        const QJsonObject posted = server
                                       .control(QStringLiteral("/__test/messages/post"),
                                                {{"senderId", kBob}, {"conversationIds", QJsonArray{kDirect}}, {"contentType", contentType},
                                                 {"content", content}})
                                       .toObject();
        const QJsonArray ids = posted.value("messageIds").toArray();
        return ids.isEmpty() ? QString() : ids.first().toString();
    }
    QString bobPosts(int contentType, const QJsonObject& content) {
        return bobPosts(contentType, QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)));
    }

    // Bob's encrypted picture, plain picture and encrypted video (with its sealed first frame), in
    // that order.
    void seedConversation() {
        const QJsonObject picture = seal(QStringLiteral("images/10002/gallery-sealed.png"), QStringLiteral("gallery-picture-1"),
                                         test::encodedPicture(kPictureSize, kSealedColour));
        ASSERT_FALSE(picture.value("url").toString().isEmpty());
        const QJsonObject sealedPicture{{"v", 1},
                                        {"alg", "AES-256-GCM"},
                                        {"keyId", picture.value("keyId")},
                                        {"mediaId", "gallery-picture-1"},
                                        {"ext", "png"},
                                        {"mime", "image/png"},
                                        {"ossKey", picture.value("objectKey")},
                                        {"cipherUrl", picture.value("url")},
                                        {"ossEndpoint", picture.value("ossEndpoint")}};
        ASSERT_FALSE(bobPosts(1, {{"url", picture.value("url")}, {"width", 640}, {"height", 480}, {"encrypted", sealedPicture}}).isEmpty());

        const QString plain = bobUploads(QStringLiteral("images"), QStringLiteral("png"), QStringLiteral("image/png"), test::encodedPicture(kPictureSize, kPlainColour));
        ASSERT_FALSE(plain.isEmpty());
        ASSERT_FALSE(bobPosts(1, {{"url", plain}, {"width", 640}, {"height", 480}}).isEmpty());

        const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
        const int made = QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15",
                                                                      "-t", "20", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip});
        ASSERT_EQ(made, 0) << "the ffmpeg program could not make the video";
        QFile file(clip);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject video = seal(QStringLiteral("videos/10002/gallery-sealed.mp4"), QStringLiteral("gallery-video-1"), file.readAll());
        const QJsonObject frame = seal(QStringLiteral("videos/10002/gallery-sealed-thumb.jpg"), QStringLiteral("gallery-video-1"),
                                       test::encodedPicture(QSize(320, 240), QColor(90, 90, 200), "JPG"));
        ASSERT_FALSE(video.value("url").toString().isEmpty());
        ASSERT_FALSE(frame.value("url").toString().isEmpty());
        const QJsonObject sealedVideo{{"v", 1},
                                      {"alg", "AES-256-GCM"},
                                      {"keyId", video.value("keyId")},
                                      {"mediaId", "gallery-video-1"},
                                      {"ext", "mp4"},
                                      {"mime", "video/mp4"},
                                      {"thumbExt", "jpg"},
                                      {"ossKey", video.value("objectKey")},
                                      {"thumbOssKey", frame.value("objectKey")},
                                      {"cipherUrl", video.value("url")},
                                      {"cipherThumbUrl", frame.value("url")},
                                      {"ossEndpoint", video.value("ossEndpoint")}};
        ASSERT_FALSE(bobPosts(3, {{"url", video.value("url")},
                                  {"thumbnailUrl", frame.value("url")},
                                  {"width", 320},
                                  {"height", 240},
                                  {"duration", 20},
                                  {"encrypted", sealedVideo}})
                         .isEmpty());
    }

    void startAndOpenBobsChat() {
        ASSERT_TRUE(alice.start()) << alice.error().toStdString();
        ASSERT_TRUE(alice.reachHomePage(QStringLiteral("alice"), QStringLiteral("alice-pass-1"), kGalleryWaitMs)) << why();
        ASSERT_TRUE(alice.openConversation(kBobName, kGalleryWaitMs)) << why();
    }

    // The message list's nodes of that name whose boxes lie in its viewport now, top to bottom.
    QList<AtspiNode> inView(const QString& name) {
        QList<QPair<int, AtspiNode>> found;
        const auto list = alice.shownMessageList();
        if (!list) return {};
        const QRect viewport = alice.a11y().extents(*list);
        for (const AtspiInfo& info : alice.shownMessageNodes()) {
            if (info.name != name) continue;
            const QRect box = alice.a11y().extents(info.node);
            if (viewport.intersects(box)) found.append({box.top(), info.node});
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<AtspiNode> out;
        for (const auto& entry : found) out.append(entry.second);
        return out;
    }

    // What the gallery shows now: its counter, and the current page's node and its state.
    struct GalleryView {
        QString counter;
        std::optional<AtspiNode> viewer;
        std::optional<AtspiNode> page;  // the showing 图片 or 视频 page
        QString pageName;
        bool loading = false;  // a spinner or an error symbol on the page
    };
    std::optional<GalleryView> galleryView() {
        const auto top = alice.root(0);
        if (!top) return std::nullopt;
        for (const AtspiInfo& info : alice.a11y().describeTree(*top)) {
            if (info.name != QStringLiteral("图片与视频") || !alice.a11y().hasState(info.node, QStringLiteral("showing"))) continue;
            GalleryView view;
            for (const AtspiInfo& part : alice.a11y().describeTree(info.node)) {
                if (!alice.a11y().hasState(part.node, QStringLiteral("showing"))) continue;
                if (part.roleName == QLatin1String("label") && kGalleryCounter.match(part.name).hasMatch()) view.counter = part.name;
                if (!view.page && (part.name == QStringLiteral("图片") || part.name == QStringLiteral("视频"))) {
                    view.page = part.node;
                    view.pageName = part.name;
                    for (const AtspiInfo& inside : alice.a11y().describeTree(part.node))
                        if ((inside.name == QStringLiteral("加载中") || inside.name == QStringLiteral("图片加载失败")) &&
                            alice.a11y().hasState(inside.node, QStringLiteral("showing")))
                            view.loading = true;
                }
            }
            // The viewer, not the conversation's 图片与视频 page of the same name.
            if (view.counter.isEmpty()) continue;
            view.viewer = info.node;
            return view;
        }
        return std::nullopt;
    }
    bool galleryShown() { return galleryView().has_value(); }

    // Whether the middle of the node's box shows the colour: a few points around its centre.
    bool showsColour(const AtspiNode& node, const QColor& colour) {
        const QRect box = alice.a11y().extents(node);
        const QImage shot = alice.screenshot();
        if (box.isEmpty() || shot.isNull()) return false;
        const QPoint c = box.center();
        for (const QPoint d : {QPoint(0, 0), QPoint(-20, -20), QPoint(20, 20), QPoint(-20, 20), QPoint(20, -20)})
            if (!sameColour(shot.pixelColor(c + d), colour)) return false;
        return true;
    }
    // The gallery at that counter, its current picture decoded and shown in that colour.
    ::testing::AssertionResult galleryShowsPicture(const QString& counter, const QColor& colour) {
        std::optional<GalleryView> view;
        const bool shown = runUntil([&] {
            view = galleryView();
            return view && view->counter == counter && view->pageName == QStringLiteral("图片") && !view->loading &&
                   showsColour(*view->page, colour);
        }, kGalleryWaitMs);
        if (shown) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no decoded picture at " << counter.toStdString() << " (counter "
                                             << (view ? view->counter.toStdString() : "none") << ")\n" << why();
    }
    // The accessible description of the gallery's showing node of that name.
    QString descriptionOf(const QString& name) {
        const auto view = galleryView();
        if (!view) return {};
        const auto node = alice.a11y().find(*view->viewer, [&](const AtspiInfo& info) {
            return info.name == name && alice.a11y().hasState(info.node, QStringLiteral("showing"));
        });
        return node ? alice.a11y().description(*node) : QString();
    }

    // 图片与视频 of the chat's settings (the header's 更多), and the tile of that name pressed.
    void openFromMediaPage(const QString& tile) {
        ASSERT_TRUE(alice.act(QStringLiteral("更多"), QStringLiteral("Press"), kGalleryWaitMs)) << why();
        ASSERT_TRUE(alice.waitForName(QStringLiteral("聊天设置"), {}, kGalleryWaitMs)) << why();
        ASSERT_TRUE(alice.act(QStringLiteral("图片与视频"), QStringLiteral("Press"), kGalleryWaitMs)) << why();
        ASSERT_TRUE(alice.act(tile, QStringLiteral("Press"), kGalleryWaitMs)) << why();
    }

    DevServerProcess server;
    ProgramFixture alice;
    QString bobToken;
    QTemporaryDir folder;
};

// A tap on bob's encrypted picture opens the gallery at it, decrypted (1 / 3); Right pages to the
// plain picture and then to the video, which plays, its bar telling the position; Escape goes back
// to the chat. From the chat's 图片与视频, 定位到聊天 brings the picture's row back into view after
// later messages pushed it out. After SIGKILL and a new start with the link refused, the gallery
// opens from the store and shows the picture decrypted again.
TEST_F(GalleryProgram, PicturesAndVideoFromTheChatAndFromTheStore) {
    ASSERT_NO_FATAL_FAILURE(seedConversation());
    ASSERT_NO_FATAL_FAILURE(startAndOpenBobsChat());

    // Tapped where it shows (the top of the list may hide part of it) once the rows have settled:
    // the list lays itself out again as pictures come in.
    QRect shown;
    QRect settled;
    ASSERT_TRUE(runUntil([&] {
        const QList<AtspiNode> pictures = inView(QStringLiteral("图片"));
        const auto list = alice.shownMessageList();
        if (pictures.size() != 2 || inView(QStringLiteral("视频")).isEmpty() || !list) return false;
        shown = alice.a11y().extents(pictures.first()).intersected(alice.a11y().extents(*list));
        const bool still = shown == settled && shown.height() > 20;
        settled = shown;
        test::processEventsFor(200);
        return still;
    }, kGalleryWaitMs)) << why();
    ASSERT_TRUE(alice.clickAt(shown.center())) << why();
    EXPECT_TRUE(galleryShowsPicture(QStringLiteral("1 / 3"), kSealedColour));

    // The keys go to the window under the mouse, which the tap left there.
    ASSERT_TRUE(alice.focusWindow());
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Right")}));
    EXPECT_TRUE(galleryShowsPicture(QStringLiteral("2 / 3"), kPlainColour));
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Right")}));
    // The video's page plays it: the page says so, and the bar under it is past the start of the
    // video's twenty seconds.
    static const QRegularExpression played(QStringLiteral("^0:(0[1-9]|1\\d) / 0:(19|20)$"));
    EXPECT_TRUE(runUntil([&] {
        const auto view = galleryView();
        return view && view->counter == QStringLiteral("3 / 3") && view->pageName == QStringLiteral("视频") &&
               descriptionOf(QStringLiteral("视频")) == QStringLiteral("播放中") &&
               played.match(descriptionOf(QStringLiteral("进度"))).hasMatch();
    }, kGalleryWaitMs)) << descriptionOf(QStringLiteral("视频")).toStdString() << " "
                        << descriptionOf(QStringLiteral("进度")).toStdString() << "\n" << why();

    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Escape")}));
    ASSERT_TRUE(runUntil([&] { return !galleryShown(); }, kGalleryWaitMs)) << why();
    ASSERT_TRUE(alice.chatInput(kGalleryWaitMs)) << why();

    // Later messages push the pictures out of view.
    for (int i = 1; i <= 30; ++i) ASSERT_FALSE(bobPosts(0, QStringLiteral("后来的第 %1 条").arg(i)).isEmpty());
    ASSERT_TRUE(runUntil([&] {
        const QList<AtspiInfo> shown = alice.shownMessageNodes();
        return inView(QStringLiteral("图片")).isEmpty() && std::any_of(shown.cbegin(), shown.cend(), [](const AtspiInfo& info) {
                   return info.name.contains(QStringLiteral("后来的第 30 条"));
               });
    }, kGalleryWaitMs)) << why();

    // The conversation's media, newest first: the encrypted picture is the third tile, and the
    // viewer goes through them in the page's order.
    ASSERT_NO_FATAL_FAILURE(openFromMediaPage(QStringLiteral("图片 3")));
    EXPECT_TRUE(galleryShowsPicture(QStringLiteral("3 / 3"), kSealedColour));
    ASSERT_TRUE(alice.act(QStringLiteral("定位到聊天"), QStringLiteral("Press"), kGalleryWaitMs)) << why();
    ASSERT_TRUE(runUntil([&] { return !galleryShown() && !inView(QStringLiteral("图片")).isEmpty(); }, kGalleryWaitMs)) << why();
    ASSERT_TRUE(alice.chatInput(kGalleryWaitMs)) << why();

    // Killed, and started again with the link refused: the store holds the conversation, the
    // keyring its media key.
    alice.signal(SIGKILL);
    ASSERT_TRUE(alice.waitForExit(kGalleryWaitMs));
    server.control(QStringLiteral("/__test/link/refuse"), {{"refuse", true}});
    ASSERT_NO_FATAL_FAILURE(startAndOpenBobsChat());
    ASSERT_NO_FATAL_FAILURE(openFromMediaPage(QStringLiteral("图片 3")));
    EXPECT_TRUE(galleryShowsPicture(QStringLiteral("3 / 3"), kSealedColour));
    ASSERT_TRUE(alice.focusWindow());
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Left")}));
    EXPECT_TRUE(galleryShowsPicture(QStringLiteral("2 / 3"), kPlainColour));
}

}  // namespace
}  // namespace vontu
