// Voice, file and sticker messages in the real program (the Release build of bin/vontu in a
// process of its own, on an X display, with the session's keyring, against the test server in a
// process of its own), driven through its accessibility tree and the mouse. Bob's voice and file
// messages reach alice through the server: his recordings (AAC files made from a WAV, as the
// recorder writes them) and his files go up through the server's signed upload like any client's,
// and the messages are posted in his name, since the chat input has no recording control yet.
// Alice's sticker reaches bob's own program. The test host has no sound device: the player falls
// back to a silent output that keeps the file's pace.

#include "support/dev_server_fixture.h"
#include "support/program_fixture.h"
#include "support/run_task.h"
#include "support/seed_ids.h"
#include "support/program_test.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace vontu {
namespace {

using namespace test::e2e;

// Waits on a loaded machine: the program answers in well under a second when idle.
constexpr int kMediaWaitMs = 30000;

class VoiceFileProgram : public TwoProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TwoProgramTest::SetUp());
        bobToken = server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
        ASSERT_FALSE(bobToken.isEmpty());
    }

    using TwoProgramTest::why;
    std::string why() { return why(alice); }

    // Bob's upload of the bytes through the signed upload address; the object's address.
    QString bobUploads(const QString& category, const QString& extension, const QString& contentType, const QByteArray& bytes) {
        const QJsonObject ask{{"category", category}, {"extension", extension}, {"contentType", contentType}};
        const auto presigned = test::httpRequest(QStringLiteral("POST"), QUrl(server.httpBase() + QStringLiteral("/api/upload/direct/presign")),
                                                 QJsonDocument(ask).toJson(QJsonDocument::Compact),
                                                 {{"authorization", "Bearer " + bobToken.toUtf8()}, {"content-type", "application/json"}});
        const QJsonObject data = presigned.json().value("data").toObject();
        const auto put = test::httpRequest(QStringLiteral("PUT"), QUrl(data.value("putUrl").toString()), bytes,
                                           {{"content-type", contentType.toUtf8()}});
        if (put.status != 200) return {};
        return data.value("fileUrl").toString();
    }
    // A message of bob's in the direct chat; its id.
    QString bobPosts(int contentType, const QJsonObject& content) {
        const QJsonObject posted = server
                                       .control(QStringLiteral("/__test/messages/post"),
                                                {{"senderId", kBob},
                                                 {"conversationIds", QJsonArray{kDirect}},
                                                 {"contentType", contentType},
                                                 {"content", QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact))}})
                                       .toObject();
        const QJsonArray ids = posted.value("messageIds").toArray();
        return ids.isEmpty() ? QString() : ids.first().toString();
    }
    // A voice recording of that many seconds as AAC in an .m4a file, made from a WAV.
    QByteArray recording(int seconds, int pitch) {
        const QString wav = folder.filePath(QStringLiteral("voice.wav"));
        const QString m4a = folder.filePath(QStringLiteral("voice.m4a"));
        QFile::remove(m4a);
        if (QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                                       QStringLiteral("1"), wav, QStringLiteral("synth"), QString::number(seconds),
                                                       QStringLiteral("sine"), QString::number(pitch)}) != 0)
            return {};
        if (QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), wav,
                                                         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k"),
                                                         m4a}) != 0)
            return {};
        QFile file(m4a);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A PDF of blank A4 pages, its cross-reference table pointing at each object.
    static QByteArray blankPdf(int pages) {
        QByteArray out = "%PDF-1.4\n";
        QList<qsizetype> offsets;
        auto object = [&](const QByteArray& body) {
            offsets.append(out.size());
            out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
        };
        QByteArray kids;
        for (int i = 0; i < pages; ++i) kids += QByteArray::number(3 + i) + " 0 R ";
        object("<< /Type /Catalog /Pages 2 0 R >>");
        object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
        for (int i = 0; i < pages; ++i) object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
        const qsizetype table = out.size();
        out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(table) +
               "\n%%EOF\n";
        return out;
    }
    // How many GETs of that path the server has answered.
    int getsOf(const QString& address) {
        const QString path = QUrl(address).path();
        int count = 0;
        for (const QJsonValue& entry : server.get(QStringLiteral("/__test/requests")).toArray())
            if (entry.toObject().value("path").toString() == path && entry.toObject().value("method").toString() == QLatin1String("GET")) ++count;
        return count;
    }

    // Started (again, when restarted: the saved session opens the home page, and a sign-in is asked
    // for only when it does not) with bob's chat open.
    void startAndOpenBobsChat(bool restarted = false) {
        ASSERT_TRUE(alice.start()) << alice.error().toStdString();
        if (!restarted || !alice.waitForHomePage(kMediaWaitMs)) {
            ASSERT_TRUE(alice.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"), kMediaWaitMs)) << why();
        }
        ASSERT_NO_FATAL_FAILURE(openBobsChat());
    }
    // Bob's chat opened from the chats list (the row's own action), in place of whatever page the
    // window's right side shows.
    void openBobsChat() { ASSERT_TRUE(alice.openConversation(kBobName, kMediaWaitMs)) << why(); }

    // The showing voice bubbles of the open chat, top to bottom.
    QList<AtspiNode> voiceBubbles() {
        QList<QPair<int, AtspiNode>> found;
        const auto top = alice.root(0);
        if (!top) return {};
        const auto list = alice.a11y().findByName(*top, QStringLiteral("消息"));
        if (!list) return {};
        for (const AtspiInfo& info : alice.a11y().describeTree(*list))
            if (info.name == QStringLiteral("语音消息") && alice.a11y().hasState(info.node, QStringLiteral("showing")))
                found.append({alice.a11y().extents(info.node).top(), info.node});
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<AtspiNode> out;
        for (const auto& entry : found) out.append(entry.second);
        return out;
    }
    // What one voice bubble shows: its play button's name ("播放", "暂停", "加载中"), the progress
    // slider's value, whether 转文字 is offered, and the transcript's text.
    struct VoiceView {
        QString button;
        double progress = -1;
        bool offersTranscription = false;
        QString transcript;
    };
    std::optional<VoiceView> voiceView(int index) {
        const QList<AtspiNode> bubbles = voiceBubbles();
        if (index >= bubbles.size()) return std::nullopt;
        VoiceView view;
        static const QRegularExpression duration(QStringLiteral("^\\d+:\\d\\d$"));
        for (const AtspiInfo& info : alice.a11y().describeTree(bubbles.at(index))) {
            if (info.node.path == bubbles.at(index).path) continue;
            const bool showing = alice.a11y().hasState(info.node, QStringLiteral("showing"));
            if (info.roleName == QLatin1String("push button") &&
                (info.name == QStringLiteral("播放") || info.name == QStringLiteral("暂停") || info.name == QStringLiteral("加载中"))) {
                view.button = info.name;
            } else if (info.name == QStringLiteral("播放进度")) {
                view.progress = alice.a11y().value(info.node).value_or(-1);
            } else if (info.name == QStringLiteral("转文字") || info.name == QStringLiteral("识别中")) {
                view.offersTranscription = showing;
            } else if (info.roleName == QLatin1String("label") && showing && !info.name.isEmpty() && !duration.match(info.name).hasMatch()) {
                view.transcript = info.name;
            }
        }
        return view;
    }
    bool pressInVoiceBubble(int index, const QStringList& names) {
        const QList<AtspiNode> bubbles = voiceBubbles();
        if (index >= bubbles.size()) return false;
        const auto node = alice.a11y().find(bubbles.at(index), [&](const AtspiInfo& info) { return names.contains(info.name); });
        return node && alice.a11y().doAction(*node, QStringLiteral("Press"));
    }
    bool pressPlay(int index) { return pressInVoiceBubble(index, {QStringLiteral("播放"), QStringLiteral("暂停")}); }
    std::optional<VoiceView> waitForVoice(int index, const std::function<bool(const VoiceView&)>& match) {
        std::optional<VoiceView> seen;
        runUntil([&] {
            seen = voiceView(index);
            return seen && match(*seen);
        }, kMediaWaitMs);
        return seen && match(*seen) ? seen : std::nullopt;
    }

    // The showing push button of that name, once it is enabled.
    std::optional<AtspiNode> enabledButton(const QString& name) {
        return alice.waitFor([&](const AtspiInfo& info) {
            return info.name == name && info.roleName == QLatin1String("push button") && alice.a11y().hasState(info.node, QStringLiteral("enabled"));
        }, kMediaWaitMs);
    }
    bool press(const QString& name) {
        const auto node = enabledButton(name);
        return node && alice.a11y().doAction(*node, QStringLiteral("Press"));
    }

    static QByteArray contentsOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The files of the folder, hidden ones too (the program keeps its logs in a folder there).
    static QStringList entriesOf(const QString& folder) {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // The voice cache's file of the address under the program's home, or empty.
    QString voiceCacheFile(const QString& address) {
        const QString key = QString::fromLatin1(QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Md5).toHex());
        QDirIterator it(alice.home(), {key + QStringLiteral(".m4a")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).absoluteDir().dirName() == QLatin1String("voice_cache")) return path;
        }
        return {};
    }

    QString bobToken;
    QTemporaryDir folder;
};

// Bob's voice messages reach alice: each plain one has its file in "voice_cache" after one GET,
// before any tap. A tap plays (the progress rising), and the file plays to its end (not playing,
// progress 0); a tap while playing pauses, the next starts again from the beginning; playing the
// second stops the first. 转文字 shows the server's scripted text under the first, and
// "什么也没有听到～" under the second, whose script is an empty text. The third, encrypted, offers
// no 转文字 and plays from its decrypted copy, never from the voice cache. After a restart the cached
// file plays with no further GET.
TEST_F(VoiceFileProgram, VoiceMessagesPlayAndTurnIntoText) {
    const QByteArray first = recording(3, 440);
    // Long enough that a pause tapped a few seconds in lands before its end on a loaded machine.
    const QByteArray second = recording(20, 660);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    const QString firstUrl = bobUploads(QStringLiteral("audio"), QStringLiteral("m4a"), QStringLiteral("audio/mp4"), first);
    const QString secondUrl = bobUploads(QStringLiteral("audio"), QStringLiteral("m4a"), QStringLiteral("audio/mp4"), second);
    ASSERT_FALSE(firstUrl.isEmpty());
    ASSERT_FALSE(secondUrl.isEmpty());
    const QString scripted = QStringLiteral("明天下午三点开会");
    server.control(QStringLiteral("/__test/asr"), {{"url", firstUrl}, {"text", scripted}});
    server.control(QStringLiteral("/__test/asr"), {{"url", secondUrl}, {"text", QString()}});
    ASSERT_FALSE(bobPosts(2, {{"url", firstUrl}, {"duration", 3}}).isEmpty());
    ASSERT_FALSE(bobPosts(2, {{"url", secondUrl}, {"duration", 20}}).isEmpty());
    // The third sealed by the server's encoder, as an encrypted upload stores it.
    const QString sealedKey = QStringLiteral("audio/10002/sealed-voice.m4a");
    const QJsonObject sealed = server
                                   .control(QStringLiteral("/__test/media/encrypt"),
                                            {{"objectKey", sealedKey}, {"mediaId", "voice-sealed-1"}, {"dataB64", QString::fromLatin1(first.toBase64())}})
                                   .toObject();
    ASSERT_FALSE(sealed.value("url").toString().isEmpty());
    const QJsonObject encrypted{{"v", 1},
                                {"mediaId", "voice-sealed-1"},
                                {"cipherUrl", sealed.value("url")},
                                {"ossKey", sealedKey},
                                {"ossEndpoint", sealed.value("ossEndpoint")},
                                {"ext", "m4a"}};
    ASSERT_FALSE(bobPosts(2, {{"url", sealed.value("url")}, {"duration", 3}, {"encrypted", encrypted}}).isEmpty());

    ASSERT_NO_FATAL_FAILURE(startAndOpenBobsChat());
    ASSERT_TRUE(runUntil([&] { return voiceBubbles().size() == 3; }, kMediaWaitMs)) << why();
    // Preloaded: both files in the cache, each fetched once, nothing tapped yet.
    ASSERT_TRUE(runUntil([&] { return !voiceCacheFile(firstUrl).isEmpty() && !voiceCacheFile(secondUrl).isEmpty(); }, kMediaWaitMs)) << why();
    EXPECT_EQ(contentsOf(voiceCacheFile(firstUrl)), first);
    EXPECT_EQ(contentsOf(voiceCacheFile(secondUrl)), second);
    EXPECT_EQ(getsOf(firstUrl), 1);
    EXPECT_EQ(getsOf(secondUrl), 1);
    const auto idle = voiceView(0);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->button, QStringLiteral("播放"));
    EXPECT_EQ(idle->progress, 0);
    EXPECT_TRUE(idle->offersTranscription);

    // Played to the end: playing with the progress rising, then not playing at 0.
    ASSERT_TRUE(pressPlay(0)) << why();
    ASSERT_TRUE(waitForVoice(0, [](const VoiceView& v) { return v.button == QStringLiteral("暂停") && v.progress > 0; })) << why();
    EXPECT_TRUE(waitForVoice(0, [](const VoiceView& v) { return v.button == QStringLiteral("播放") && v.progress == 0; })) << why();

    // Paused a tenth of the way in (the slider runs to 1000), well before its end; the next tap
    // starts from the beginning again.
    ASSERT_TRUE(pressPlay(1)) << why();
    const auto midway = waitForVoice(1, [](const VoiceView& v) { return v.button == QStringLiteral("暂停") && v.progress >= 100; });
    ASSERT_TRUE(midway) << why();
    ASSERT_TRUE(pressPlay(1)) << why();
    const auto paused = waitForVoice(1, [](const VoiceView& v) { return v.button == QStringLiteral("播放"); });
    ASSERT_TRUE(paused) << why();
    EXPECT_GE(paused->progress, 100);
    ASSERT_TRUE(pressPlay(1)) << why();
    EXPECT_TRUE(waitForVoice(1, [&](const VoiceView& v) { return v.button == QStringLiteral("暂停") && v.progress < paused->progress; }))
        << why();

    // The first started while the second plays: the second stops and shows nothing of its progress.
    ASSERT_TRUE(pressPlay(0)) << why();
    EXPECT_TRUE(waitForVoice(0, [](const VoiceView& v) { return v.button == QStringLiteral("暂停"); })) << why();
    EXPECT_TRUE(waitForVoice(1, [](const VoiceView& v) { return v.button == QStringLiteral("播放") && v.progress == 0; })) << why();
    ASSERT_TRUE(pressPlay(0)) << why();

    // The encrypted one offers no 转文字 and plays from its decrypted copy.
    const auto closed = voiceView(2);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->offersTranscription);
    ASSERT_TRUE(pressPlay(2)) << why();
    EXPECT_TRUE(waitForVoice(2, [](const VoiceView& v) { return v.button == QStringLiteral("暂停") && v.progress > 0; })) << why();
    EXPECT_TRUE(waitForVoice(2, [](const VoiceView& v) { return v.button == QStringLiteral("播放") && v.progress == 0; })) << why();
    EXPECT_TRUE(voiceCacheFile(sealed.value("url").toString()).isEmpty());

    // Speech to text from the bubble's button.
    ASSERT_TRUE(pressInVoiceBubble(0, {QStringLiteral("转文字")})) << why();
    EXPECT_TRUE(waitForVoice(0, [&](const VoiceView& v) { return v.transcript == scripted && !v.offersTranscription; })) << why();
    ASSERT_TRUE(pressInVoiceBubble(1, {QStringLiteral("转文字")})) << why();
    EXPECT_TRUE(waitForVoice(1, [](const VoiceView& v) { return v.transcript == QStringLiteral("什么也没有听到～"); })) << why();
    EXPECT_EQ(getsOf(firstUrl), 1);
    EXPECT_EQ(getsOf(secondUrl), 1);

    // Started again: the cached file plays without being fetched again.
    alice.signal(SIGTERM);
    ASSERT_TRUE(alice.waitForExit(kMediaWaitMs));
    ASSERT_NO_FATAL_FAILURE(startAndOpenBobsChat(true));
    ASSERT_TRUE(runUntil([&] { return voiceBubbles().size() == 3; }, kMediaWaitMs)) << why();
    ASSERT_TRUE(pressPlay(0)) << why();
    EXPECT_TRUE(waitForVoice(0, [](const VoiceView& v) { return v.button == QStringLiteral("暂停") && v.progress > 0; })) << why();
    EXPECT_EQ(getsOf(firstUrl), 1);
}

// 转文字 from the message menu (a right click on the bubble): the scripted text shows under the
// first; the second's script is a failure, which the menu reports as "语音识别失败，请重试".
TEST_F(VoiceFileProgram, MenuTurnsVoiceIntoText) {
    const QByteArray voice = recording(2, 440);
    ASSERT_FALSE(voice.isEmpty());
    const QString firstUrl = bobUploads(QStringLiteral("audio"), QStringLiteral("m4a"), QStringLiteral("audio/mp4"), voice);
    const QString secondUrl = bobUploads(QStringLiteral("audio"), QStringLiteral("m4a"), QStringLiteral("audio/mp4"), voice);
    ASSERT_FALSE(firstUrl.isEmpty());
    ASSERT_FALSE(secondUrl.isEmpty());
    const QString scripted = QStringLiteral("菜单里的转写");
    server.control(QStringLiteral("/__test/asr"), {{"url", firstUrl}, {"text", scripted}});
    server.control(QStringLiteral("/__test/asr"), {{"url", secondUrl}, {"success", false}, {"message", "服务繁忙"}});
    ASSERT_FALSE(bobPosts(2, {{"url", firstUrl}, {"duration", 2}}).isEmpty());
    ASSERT_FALSE(bobPosts(2, {{"url", secondUrl}, {"duration", 2}}).isEmpty());
    ASSERT_NO_FATAL_FAILURE(startAndOpenBobsChat());
    ASSERT_TRUE(runUntil([&] { return voiceBubbles().size() == 2; }, kMediaWaitMs)) << why();

    // The menu's row: a showing 转文字 outside the voice bubbles.
    auto menuRow = [&]() -> std::optional<AtspiNode> {
        QStringList inBubbles;
        for (const AtspiNode& bubble : voiceBubbles())
            for (const AtspiInfo& info : alice.a11y().describeTree(bubble)) inBubbles << info.node.path;
        const auto top = alice.root(0);
        if (!top) return std::nullopt;
        for (const AtspiInfo& info : alice.a11y().describeTree(*top))
            if (info.name == QStringLiteral("转文字") && !inBubbles.contains(info.node.path) &&
                alice.a11y().hasState(info.node, QStringLiteral("showing")))
                return info.node;
        return std::nullopt;
    };
    auto transcribeFromMenu = [&](int index) {
        const QList<AtspiNode> bubbles = voiceBubbles();
        ASSERT_GT(bubbles.size(), index) << why();
        ASSERT_TRUE(alice.clickNode(bubbles.at(index), 3)) << why();
        std::optional<AtspiNode> row;
        ASSERT_TRUE(runUntil([&] { return (row = menuRow()).has_value(); }, kMediaWaitMs)) << why();
        ASSERT_TRUE(alice.a11y().doAction(*row, QStringLiteral("Press")) || alice.clickNode(*row)) << why();
    };
    ASSERT_NO_FATAL_FAILURE(transcribeFromMenu(0));
    EXPECT_TRUE(waitForVoice(0, [&](const VoiceView& v) { return v.transcript == scripted; })) << why();
    ASSERT_NO_FATAL_FAILURE(transcribeFromMenu(1));
    EXPECT_TRUE(alice.waitForToast(QStringLiteral("语音识别失败，请重试"), kMediaWaitMs)) << why();
    const auto failed = voiceView(1);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->transcript.isEmpty());
    EXPECT_TRUE(failed->offersTranscription);
}

// Bob's file "a.txt": its page starts remote; a download held at the server shows the bar and
// 取消下载 leaves nothing in the documents folder; the next one makes it local with the bytes in
// the documents folder; 保存到文件 three times gives a.txt, a(1).txt and a(2).txt in the downloads
// folder. The page of the downloaded file opens local after a restart; 我的文件 lists it, and
// deletes it only once the question is answered with 删除. A PDF's 预览 PDF shows its pages one
// under the other; an encrypted file is decrypted into the documents folder; a 200 MiB file
// shows its progress part way, cancels without a trace and then arrives whole.
TEST_F(VoiceFileProgram, FilePageDownloadsAndSaves) {
    QByteArray bytes;
    for (int i = 0; i < 2000; ++i) bytes += "line " + QByteArray::number(i) + " of bob's notes\n";
    const QString url = bobUploads(QStringLiteral("files"), QStringLiteral("txt"), QStringLiteral("text/plain"), bytes);
    ASSERT_FALSE(url.isEmpty());
    ASSERT_FALSE(bobPosts(4, {{"url", url}, {"name", "a.txt"}, {"size", bytes.size()}}).isEmpty());
    const QString documents = alice.home() + QStringLiteral("/Documents");
    const QString saved = alice.home() + QStringLiteral("/Downloads/vontu");

    ASSERT_NO_FATAL_FAILURE(startAndOpenBobsChat());
    auto openFilePage = [&] {
        // The bubble (its name and size), not the row around it (which adds the time).
        static const QRegularExpression card(QStringLiteral("^a\\.txt [0-9.]+ KB$"));
        const auto bubble = alice.waitFor([](const AtspiInfo& info) { return card.match(info.name).hasMatch(); }, kMediaWaitMs);
        ASSERT_TRUE(bubble) << why();
        ASSERT_TRUE(alice.clickNode(*bubble)) << why();
        ASSERT_TRUE(alice.waitForName(QStringLiteral("文件详情"), {}, kMediaWaitMs)) << why();
    };
    ASSERT_NO_FATAL_FAILURE(openFilePage());

    // Held at the server, then cancelled: back to remote, nothing left behind.
    const QString path = QUrl(url).path();
    server.control(QStringLiteral("/__test/faults"), {{"method", "GET"}, {"path", path}, {"hang", true}, {"times", 1}});
    ASSERT_TRUE(press(QStringLiteral("下载文件"))) << why();
    ASSERT_TRUE(alice.waitForName(QStringLiteral("下载进度"), {}, kMediaWaitMs)) << why();
    ASSERT_TRUE(press(QStringLiteral("取消下载"))) << why();
    ASSERT_TRUE(enabledButton(QStringLiteral("下载文件"))) << why();
    EXPECT_EQ(entriesOf(documents), QStringList()) << entriesOf(documents).join(u' ').toStdString();

    // Downloaded again: the file is local (the large file below shows the progress on the way).
    ASSERT_TRUE(press(QStringLiteral("下载文件"))) << why();
    ASSERT_TRUE(enabledButton(QStringLiteral("保存到文件"))) << why();
    EXPECT_EQ(entriesOf(documents), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(contentsOf(documents + QStringLiteral("/a.txt")), bytes);

    // Saved three times under free names.
    const QStringList names{QStringLiteral("a.txt"), QStringLiteral("a(1).txt"), QStringLiteral("a(2).txt")};
    for (int i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(press(QStringLiteral("保存到文件"))) << why();
        ASSERT_TRUE(runUntil([&] { return entriesOf(saved).size() == i + 1; }, kMediaWaitMs)) << entriesOf(saved).join(u' ').toStdString();
        ASSERT_TRUE(enabledButton(QStringLiteral("保存到文件"))) << why();
    }
    QStringList got = entriesOf(saved);
    got.sort();
    QStringList wanted = names;
    wanted.sort();
    EXPECT_EQ(got, wanted);
    for (const QString& name : names) EXPECT_EQ(contentsOf(saved + u'/' + name), bytes) << name.toStdString();

    // A PDF of three pages previews them one under the other: the view scrolls down through them.
    ASSERT_NO_FATAL_FAILURE(openBobsChat());
    const QString pdfUrl = bobUploads(QStringLiteral("files"), QStringLiteral("pdf"), QStringLiteral("application/pdf"), blankPdf(3));
    ASSERT_FALSE(pdfUrl.isEmpty());
    ASSERT_FALSE(bobPosts(4, {{"url", pdfUrl}, {"name", "report.pdf"}, {"size", blankPdf(3).size()}}).isEmpty());
    static const QRegularExpression pdfCard(QStringLiteral("^report\\.pdf [0-9.]+ (B|KB)$"));
    const auto pdfBubble = alice.waitFor([](const AtspiInfo& info) { return pdfCard.match(info.name).hasMatch(); }, kMediaWaitMs);
    ASSERT_TRUE(pdfBubble) << why();
    ASSERT_TRUE(alice.clickNode(*pdfBubble)) << why();
    ASSERT_TRUE(press(QStringLiteral("下载文件"))) << why();
    ASSERT_TRUE(press(QStringLiteral("预览 PDF"))) << why();
    const auto preview = alice.waitForName(QStringLiteral("PDF 预览"), {}, kMediaWaitMs);
    ASSERT_TRUE(preview) << why();
    auto scrolled = [&] {
        const auto bar = alice.a11y().find(*preview, [](const AtspiInfo& info) { return info.roleName == QLatin1String("scroll bar"); });
        return bar ? alice.a11y().value(*bar).value_or(0) : 0.0;
    };
    EXPECT_TRUE(runUntil([&] {
        alice.wheel(*preview, -3);
        return scrolled() > 0;
    }, kMediaWaitMs)) << why();
    ASSERT_TRUE(press(QStringLiteral("返回"))) << why();
    ASSERT_TRUE(alice.waitForName(QStringLiteral("文件详情"), {}, kMediaWaitMs)) << why();

    // An encrypted file (sealed by the server's encoder) is decrypted into the documents folder.
    const QByteArray secret = "the plain text of an encrypted file\n";
    const QString sealedKey = QStringLiteral("files/10002/sealed-file.bin");
    const QJsonObject sealed = server
                                   .control(QStringLiteral("/__test/media/encrypt"),
                                            {{"objectKey", sealedKey}, {"mediaId", "file-sealed-1"}, {"dataB64", QString::fromLatin1(secret.toBase64())}})
                                   .toObject();
    ASSERT_FALSE(sealed.value("url").toString().isEmpty());
    const QJsonObject encrypted{{"v", 1},
                                {"mediaId", "file-sealed-1"},
                                {"cipherUrl", sealed.value("url")},
                                {"ossKey", sealedKey},
                                {"ossEndpoint", sealed.value("ossEndpoint")},
                                {"ext", "txt"}};
    ASSERT_FALSE(bobPosts(4, {{"url", sealed.value("url")}, {"name", "secret.txt"}, {"size", secret.size()}, {"encrypted", encrypted}}).isEmpty());
    ASSERT_NO_FATAL_FAILURE(openBobsChat());
    static const QRegularExpression secretCard(QStringLiteral("^secret\\.txt [0-9.]+ (B|KB)$"));
    const auto secretBubble = alice.waitFor([](const AtspiInfo& info) { return secretCard.match(info.name).hasMatch(); }, kMediaWaitMs);
    ASSERT_TRUE(secretBubble) << why();
    ASSERT_TRUE(alice.clickNode(*secretBubble)) << why();
    ASSERT_TRUE(press(QStringLiteral("下载文件"))) << why();
    ASSERT_TRUE(enabledButton(QStringLiteral("保存到文件"))) << why();
    EXPECT_EQ(contentsOf(documents + QStringLiteral("/secret.txt")), secret);

    // A file of 200 MiB, made in the server's storage rather than sent through it. Its body stalls
    // at the server a third of the way: the bar stands part way, and 取消下载 takes the partial
    // copy away. The next download goes through whole, byte for byte.
    const qint64 bigSize = 200LL * 1024 * 1024;
    const qint64 stalledAt = 64LL * 1024 * 1024;
    const QJsonObject big = server
                                .control(QStringLiteral("/__test/objects/generate"),
                                         {{"objectKey", "files/10002/archive.zip"}, {"size", bigSize}, {"contentType", "application/zip"}})
                                .toObject();
    ASSERT_FALSE(big.value("url").toString().isEmpty());
    ASSERT_FALSE(bobPosts(4, {{"url", big.value("url")}, {"name", "archive.zip"}, {"size", bigSize}}).isEmpty());
    ASSERT_NO_FATAL_FAILURE(openBobsChat());
    static const QRegularExpression bigCard(QStringLiteral("^archive\\.zip 200(\\.0)? MB$"));
    const auto bigBubble = alice.waitFor([](const AtspiInfo& info) { return bigCard.match(info.name).hasMatch(); }, kMediaWaitMs);
    ASSERT_TRUE(bigBubble) << why();
    ASSERT_TRUE(alice.clickNode(*bigBubble)) << why();
    server.control(QStringLiteral("/__test/faults"),
                   {{"method", "GET"}, {"path", QUrl(big.value("url").toString()).path()}, {"stallAfterBytes", stalledAt}, {"times", 1}});
    ASSERT_TRUE(press(QStringLiteral("下载文件"))) << why();
    const auto bar = alice.waitFor([&](const AtspiInfo& info) {
        return info.name == QStringLiteral("下载进度") && alice.a11y().hasState(info.node, QStringLiteral("showing"));
    }, kMediaWaitMs);
    ASSERT_TRUE(bar) << why();
    // The bar counts in thousandths.
    const double stalledValue = 1000.0 * static_cast<double>(stalledAt) / static_cast<double>(bigSize);
    EXPECT_TRUE(runUntil([&] { return std::abs(alice.a11y().value(*bar).value_or(0) - stalledValue) < 2; }, kMediaWaitMs))
        << alice.a11y().value(*bar).value_or(-1);
    auto partials = [&] {
        return entriesOf(documents).filter(QRegularExpression(QStringLiteral("^\\.archive\\.zip\\..*\\.part$")));
    };
    EXPECT_TRUE(runUntil([&] { return !partials().isEmpty(); }, kMediaWaitMs)) << entriesOf(documents).join(u' ').toStdString();
    ASSERT_TRUE(press(QStringLiteral("取消下载"))) << why();
    ASSERT_TRUE(enabledButton(QStringLiteral("下载文件"))) << why();
    EXPECT_TRUE(runUntil([&] { return partials().isEmpty(); }, kMediaWaitMs)) << entriesOf(documents).join(u' ').toStdString();
    EXPECT_FALSE(entriesOf(documents).contains(QStringLiteral("archive.zip")));
    ASSERT_TRUE(press(QStringLiteral("下载文件"))) << why();
    ASSERT_TRUE(enabledButton(QStringLiteral("保存到文件"))) << why();
    {
        QFile downloaded(documents + QStringLiteral("/archive.zip"));
        ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
        EXPECT_EQ(downloaded.size(), bigSize);
        QCryptographicHash md5(QCryptographicHash::Md5);
        ASSERT_TRUE(md5.addData(&downloaded));
        EXPECT_EQ(QString::fromLatin1(md5.result().toHex()), big.value("md5").toString());
    }
    EXPECT_TRUE(partials().isEmpty());

    // After a restart the page finds the downloaded copy.
    alice.signal(SIGTERM);
    ASSERT_TRUE(alice.waitForExit(kMediaWaitMs));
    ASSERT_NO_FATAL_FAILURE(startAndOpenBobsChat(true));
    ASSERT_NO_FATAL_FAILURE(openFilePage());
    EXPECT_TRUE(enabledButton(QStringLiteral("保存到文件"))) << why();

    // 我的文件 from the discover tab lists it; deleting asks first, and 取消 keeps the file.
    ASSERT_TRUE(press(QStringLiteral("发现"))) << why();
    ASSERT_TRUE(press(QStringLiteral("我的文件"))) << why();
    ASSERT_TRUE(alice.waitForName(QStringLiteral("4 个文件"), {}, kMediaWaitMs)) << why();
    auto deleteAnswering = [&](const QString& answer) {
        const auto row = alice.waitForName(QStringLiteral("a.txt"), QStringLiteral("push button"), kMediaWaitMs);
        ASSERT_TRUE(row) << why();
        const auto more = alice.a11y().find(*row, [](const AtspiInfo& info) { return info.name == QStringLiteral("更多"); });
        ASSERT_TRUE(more) << why();
        ASSERT_TRUE(alice.a11y().doAction(*more, QStringLiteral("Press"))) << why();
        ASSERT_TRUE(press(QStringLiteral("删除"))) << why();
        ASSERT_TRUE(alice.waitForName(QStringLiteral("删除文件"), {}, kMediaWaitMs)) << why();
        ASSERT_TRUE(press(answer)) << why();
    };
    const QStringList all{QStringLiteral("a.txt"), QStringLiteral("archive.zip"), QStringLiteral("report.pdf"), QStringLiteral("secret.txt")};
    ASSERT_NO_FATAL_FAILURE(deleteAnswering(QStringLiteral("取消")));
    EXPECT_TRUE(alice.waitForName(QStringLiteral("4 个文件"), {}, kMediaWaitMs)) << why();
    EXPECT_EQ(entriesOf(documents), all);
    ASSERT_NO_FATAL_FAILURE(deleteAnswering(QStringLiteral("删除")));
    EXPECT_TRUE(alice.waitForName(QStringLiteral("3 个文件"), {}, kMediaWaitMs)) << why();
    EXPECT_EQ(entriesOf(documents), all.mid(1));
    // The saved copies are the user's own: they stay.
    EXPECT_EQ(entriesOf(saved).size(), 3);
}

// Alice's 120 favourites on the server come in as pages 0, 1 and 2 of 50 when the panel under the
// chat input opens, and show in its 收藏 tab; a tap sends the newest as a sticker message (type 8
// with its address), which bob's program shows as a sticker. Removing one asks first: 取消 keeps
// it, 移除 takes it off the store and the server. Pictures picked in the file dialog of the add tile
// become favourites: a JPEG as its middle square in PNG, a GIF as it is.
TEST_F(VoiceFileProgram, FavouriteStickerIsSentAndRemoved) {
    const int favourites = 120;
    const QJsonArray seeded = server.control(QStringLiteral("/__test/stickers/seed"), {{"userId", kAlice}, {"count", favourites}}).toArray();
    ASSERT_EQ(seeded.size(), favourites);
    const QString newest = seeded.last().toObject().value("originalUrl").toString();
    // Bob in a program of his own (a second instance beside alice's), with her chat open.
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(bob, QStringLiteral("bob"), QStringLiteral("bob-pass-2"), {QStringLiteral("--multi-instance")}));
    ASSERT_TRUE(bob.openConversation(test::kAliceName, kMediaWaitMs)) << bob.describe().toStdString();

    ASSERT_NO_FATAL_FAILURE(startAndOpenBobsChat());
    ASSERT_TRUE(press(QStringLiteral("表情"))) << why();
    ASSERT_TRUE(alice.waitForName(QStringLiteral("表情面板"), {}, kMediaWaitMs)) << why();
    // The panel's tabs are checkable buttons.
    ASSERT_TRUE(alice.click(QStringLiteral("收藏"), kMediaWaitMs)) << why();
    auto cells = [&] {
        QList<QPair<QRect, AtspiNode>> found;
        const auto top = alice.root(0);
        const auto panel = top ? alice.a11y().findByName(*top, QStringLiteral("表情面板")) : std::nullopt;
        if (!panel) return QList<AtspiNode>();
        for (const AtspiInfo& info : alice.a11y().describeTree(*panel))
            if (info.name == QStringLiteral("收藏表情") && alice.a11y().hasState(info.node, QStringLiteral("showing")))
                found.append({alice.a11y().extents(info.node), info.node});
        // Reading order: by row, then from the left.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.first.top() != b.first.top() ? a.first.top() < b.first.top() : a.first.left() < b.first.left();
        });
        QList<AtspiNode> out;
        for (const auto& entry : found) out.append(entry.second);
        return out;
    };
    auto stored = [&] {
        const auto rows = alice.query(kAlice, QStringLiteral("SELECT COUNT(*) FROM stickers"));
        return rows.isEmpty() ? -1 : rows.first().value(0).toInt();
    };
    ASSERT_TRUE(runUntil([&] { return stored() == favourites; }, kMediaWaitMs)) << stored();
    QStringList pages;
    for (const QJsonValue& entry : server.get(QStringLiteral("/__test/requests")).toArray()) {
        const QJsonObject request = entry.toObject();
        if (request.value("method").toString() == QLatin1String("GET") && request.value("path").toString().endsWith(QStringLiteral("/api/v1/stickers"))) {
            const QUrlQuery query(request.value("query").toString());
            pages << query.queryItemValue(QStringLiteral("page")) + u'/' + query.queryItemValue(QStringLiteral("limit"));
        }
    }
    EXPECT_EQ(pages.mid(0, 3), (QStringList{QStringLiteral("0/50"), QStringLiteral("1/50"), QStringLiteral("2/50")})) << pages.join(u' ').toStdString();
    // Every favourite has its cell (the panel scrolls; the accessibility tree lists them all).
    ASSERT_TRUE(runUntil([&] { return cells().size() == favourites; }, kMediaWaitMs)) << cells().size();
    ASSERT_TRUE(alice.a11y().doAction(cells().first(), QStringLiteral("Press"))) << why();
    std::optional<QJsonObject> sent;
    runUntil([&] {
        for (const QJsonValue& row : server.get(QStringLiteral("/__test/messages/rows?conversationId=%1").arg(kDirect)).toArray())
            if (row.toObject().value("contentType").toInt() == 8) sent = row.toObject();
        return sent.has_value();
    }, kMediaWaitMs);
    ASSERT_TRUE(sent) << why();
    EXPECT_EQ(sent->value("senderId").toString(), kAlice);
    EXPECT_EQ(QJsonDocument::fromJson(sent->value("content").toString().toUtf8()).object(), (QJsonObject{{"url", newest}}));
    // Bob's program shows it as a sticker, not as one whose picture failed.
    EXPECT_TRUE(runUntil([&] {
        const auto top = bob.root(0);
        const auto list = top ? bob.a11y().findByName(*top, QStringLiteral("消息")) : std::nullopt;
        if (!list) return false;
        const auto sticker = bob.a11y().find(*list, [&](const AtspiInfo& info) {
            return info.name == QStringLiteral("表情") && bob.a11y().hasState(info.node, QStringLiteral("showing"));
        });
        return sticker && !bob.a11y().find(*sticker, [](const AtspiInfo& info) { return info.name == QStringLiteral("表情加载失败"); });
    }, kMediaWaitMs)) << bob.describe().toStdString();

    auto removeAnswering = [&](const QString& answer) {
        const QList<AtspiNode> shown = cells();
        ASSERT_FALSE(shown.isEmpty()) << why();
        // The newest, at the top: the cells further down are outside the panel's scrolled view.
        ASSERT_TRUE(alice.clickNode(shown.first(), 3)) << why();
        ASSERT_TRUE(alice.waitForName(QStringLiteral("移除表情"), {}, kMediaWaitMs)) << why();
        ASSERT_TRUE(press(answer)) << why();
    };
    ASSERT_NO_FATAL_FAILURE(removeAnswering(QStringLiteral("取消")));
    ASSERT_TRUE(runUntil([&] { return !alice.shows(QStringLiteral("移除表情")); }, kMediaWaitMs)) << why();
    EXPECT_EQ(cells().size(), favourites);
    EXPECT_EQ(stored(), favourites);
    ASSERT_NO_FATAL_FAILURE(removeAnswering(QStringLiteral("移除")));
    EXPECT_TRUE(runUntil([&] { return cells().size() == favourites - 1; }, kMediaWaitMs)) << cells().size();
    EXPECT_TRUE(runUntil([&] { return stored() == favourites - 1; }, kMediaWaitMs)) << stored();
    const QString token = server.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    QStringList listed;
    for (int page = 0; page < 3; ++page) {
        const auto answer = test::httpRequest(QStringLiteral("GET"), QUrl(server.httpBase() + QStringLiteral("/api/v1/stickers?page=%1&limit=50").arg(page)),
                                              {}, {{"authorization", "Bearer " + token.toUtf8()}});
        for (const QJsonValue& item : answer.json().value("data").toObject().value("items").toArray())
            listed << item.toObject().value("originalUrl").toString();
    }
    EXPECT_EQ(listed.size(), favourites - 1);
    EXPECT_FALSE(listed.contains(newest));
    EXPECT_TRUE(alice.query(kAlice, QStringLiteral("SELECT id FROM stickers WHERE original_url = '%1'").arg(newest)).isEmpty());

    // Pictures picked from the add tile in the program's own file dialog: a 1200 × 800 JPEG goes
    // up as the PNG of its middle square at 300 × 300, a GIF byte for byte; each is a favourite on
    // the server and a row of the store.
    QImage wide(1200, 800, QImage::Format_RGB32);
    wide.fill(Qt::green);
    {
        QPainter painter(&wide);
        painter.fillRect(0, 0, 200, 800, Qt::red);
        painter.fillRect(1000, 0, 200, 800, Qt::blue);
    }
    const QString widePath = folder.filePath(QStringLiteral("wide.jpg"));
    ASSERT_TRUE(wide.save(widePath, "JPEG", 95));
    const QByteArray gif = QByteArray("GIF89a") + QByteArray(64, '\x07');
    const QString gifPath = folder.filePath(QStringLiteral("moving.gif"));
    {
        QFile file(gifPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(gif);
    }
    QStringList known = listed;
    // The picked picture's address on the server, once it is a favourite there and in the store.
    auto addPicked = [&](const QString& path) -> QString {
        if (!alice.click(QStringLiteral("添加表情"), kMediaWaitMs) || !alice.answerFileDialog(QStringLiteral("选择图片"), {path}, kMediaWaitMs)) return {};
        const int before = static_cast<int>(known.size());
        QString added;
        runUntil([&] {
            const auto rows = alice.query(kAlice, QStringLiteral("SELECT original_url FROM stickers"));
            if (rows.size() != before + 1) return false;
            for (const QVariantList& row : rows)
                if (!known.contains(row.value(0).toString())) added = row.value(0).toString();
            return !added.isEmpty();
        }, kMediaWaitMs);
        known << added;
        return added;
    };
    const QString square = addPicked(widePath);
    ASSERT_FALSE(square.isEmpty()) << why();
    EXPECT_TRUE(square.endsWith(QStringLiteral(".png"))) << square.toStdString();
    const QImage uploaded = QImage::fromData(test::httpRequest(QStringLiteral("GET"), QUrl(square)).body, "PNG");
    ASSERT_EQ(uploaded.size(), QSize(300, 300));
    for (const QPoint at : {QPoint(2, 150), QPoint(150, 150), QPoint(297, 150)}) {
        const QColor color = uploaded.pixelColor(at);
        EXPECT_TRUE(color.green() > 200 && color.red() < 60 && color.blue() < 60) << at.x() << ": " << color.name().toStdString();
    }
    const QString copied = addPicked(gifPath);
    ASSERT_FALSE(copied.isEmpty()) << why();
    EXPECT_TRUE(copied.endsWith(QStringLiteral(".gif"))) << copied.toStdString();
    EXPECT_EQ(test::httpRequest(QStringLiteral("GET"), QUrl(copied)).body, gif);
    EXPECT_TRUE(runUntil([&] { return cells().size() == favourites + 1; }, kMediaWaitMs)) << cells().size();
}

}  // namespace
}  // namespace vontu
