#include "media/media_player.h"
#include "platform/standard_folders.h"
#include "support/program_fixture.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_video.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace vontu {
namespace {

MediaPlayer::Options quiet() {
    MediaPlayer::Options options;
    options.noAudio = true;
    return options;
}

struct PlayerFixture : ::testing::Test {
    void SetUp() override {
        StandardFolders::resetForTests();
        video = QDir(StandardFolders::temporary()).filePath("clip.y4m");
        ASSERT_TRUE(test::writeTestVideo(video, 64, 48, 50));  // two seconds
    }
    void TearDown() override { StandardFolders::resetForTests(); }
    MediaSource source() const { return *checkedMediaSource(video); }

    test::TempHome home;
    QString video;
};

// A loaded video reports its size, duration and position, draws its frames, pauses, seeks and
// ends; the views rely on exactly these reports.
TEST_F(PlayerFixture, PlaysReportsAndDrawsALocalVideo) {
    MediaPlayer player(quiet());
    ASSERT_TRUE(test::runTask(player.open(source(), false), 60000));
    ASSERT_TRUE(test::runUntil([&] { return player.videoWidth() == 64; }, 60000));
    EXPECT_TRUE(player.isPaused());
    EXPECT_FALSE(player.isPlaying());
    ASSERT_TRUE(test::runUntil([&] { return player.durationUs() > 0; }, 60000));
    EXPECT_NEAR(player.durationUs() / 1000, 2000, 100);

    QImage frame;
    ASSERT_TRUE(test::runUntil([&] { frame = player.renderFrame(QSize(64, 48)); return !frame.isNull(); }, 60000));
    EXPECT_EQ(frame.size(), QSize(64, 48));

    player.seek(1500);
    ASSERT_TRUE(test::runUntil([&] { return player.positionUs() >= 1400000; }, 60000));

    bool completed = false;
    QObject::connect(&player, &MediaPlayer::completedChanged, [&](bool c) { completed = completed || c; });
    player.play();
    EXPECT_TRUE(test::runUntil([&] { return player.isPlaying() || completed; }, 60000));
    EXPECT_TRUE(test::runUntil([&] { return completed; }, 60000));
    EXPECT_FALSE(player.isPlaying());
}

// Something that is no media is reported as an error and the open answers false.
TEST_F(PlayerFixture, ABrokenFileReportsAnError) {
    const QString broken = QDir(StandardFolders::temporary()).filePath("broken.mp4");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'z'));
    f.close();
    MediaPlayer player(quiet());
    QString error;
    QObject::connect(&player, &MediaPlayer::errorOccurred, [&](const QString& e) { error = e; });
    EXPECT_FALSE(test::runTask(player.open(*checkedMediaSource(broken)), 60000));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(player.videoWidth(), 0);
}

// A player deleted while its open is still running lets the opener go on (false) and is gone
// from the count at once; its shut-down does not block the main loop.
TEST_F(PlayerFixture, DeletingAPlayerMidOpenEndsItsOpen) {
    const int before = MediaPlayer::liveCount();
    auto* player = new MediaPlayer(quiet());
    EXPECT_EQ(MediaPlayer::liveCount(), before + 1);
    std::optional<bool> result;
    auto run = [&]() -> QCoro::Task<> { result = co_await player->open(source()); };
    run();
    delete player;
    EXPECT_TRUE(test::runUntil([&] { return result.has_value(); }, 60000));
    EXPECT_EQ(result, false);
    EXPECT_EQ(MediaPlayer::liveCount(), before);
}

// A player without video (voice) never decodes or reports a picture.
TEST_F(PlayerFixture, AnAudioOnlyPlayerDecodesNoPicture) {
    MediaPlayer::Options options = quiet();
    options.noVideo = true;
    MediaPlayer player(options);
    test::runTask(player.open(source()), 60000);
    EXPECT_TRUE(player.renderFrame(QSize(64, 48)).isNull());
    EXPECT_EQ(player.videoWidth(), 0);
}

// Video is rendered with OpenGL only where windows are drawn with it and a shared context exists;
// the offscreen platform and a missing context keep the software renderer, which always works.
TEST(VideoOutputChoice, OpenGlOnlyOnADrawingPlatformWithASharedContext) {
    struct Case {
        const char* platform;
        bool sharedContext;
        MediaPlayer::VideoOutput expected;
    };
    const Case cases[] = {
        {"xcb", true, MediaPlayer::VideoOutput::openGl},
        {"wayland", true, MediaPlayer::VideoOutput::openGl},
        {"xcb", false, MediaPlayer::VideoOutput::software},
        {"offscreen", true, MediaPlayer::VideoOutput::software},
        {"offscreen", false, MediaPlayer::VideoOutput::software},
        {"minimal", true, MediaPlayer::VideoOutput::software},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaPlayer::videoOutputFor(QString::fromLatin1(c.platform), c.sharedContext), c.expected)
            << c.platform << " " << c.sharedContext;
}

// On an X display a played video is drawn through OpenGL, the right way up: what the display
// shows of the window is the video's light upper half over its dark lower half.
TEST(VideoOutputOnADisplay, DrawsTheVideoWithOpenGlTheRightWayUp) {
    test::XvfbDisplay display;
    ASSERT_TRUE(display.ok()) << display.error().toStdString();
    test::TempHome home;
    QProcess shot;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display.name());
    // The display's GL driver keeps caches of its own for the process's life.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    shot.setProcessEnvironment(env);
    shot.start(QStringLiteral(VONTU_VIDEO_OUTPUT_SHOT), {home.path()});
    ASSERT_TRUE(shot.waitForFinished(120000));
    const QString out = QString::fromUtf8(shot.readAllStandardOutput());
    ASSERT_EQ(shot.exitCode(), 0) << out.toStdString() << shot.readAllStandardError().toStdString();
    const auto match = QRegularExpression(QStringLiteral("output (\\w+) top (\\d+) bottom (\\d+)")).match(out);
    ASSERT_TRUE(match.hasMatch()) << out.toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("openGl"));
    EXPECT_GT(match.captured(2).toInt(), 200);
    EXPECT_LT(match.captured(3).toInt(), 50);
}

}  // namespace
}  // namespace vontu
