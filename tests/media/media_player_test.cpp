#include "media/media_player.h"
#include "platform/standard_folders.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_video.h"

#include <QDir>
#include <QPointer>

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

}  // namespace
}  // namespace vontu
