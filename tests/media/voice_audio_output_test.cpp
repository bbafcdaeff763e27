#include "media/voice_audio_output.h"

#include "platform/standard_folders.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_video.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

class VoiceOverMediaPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        player = std::make_unique<VoicePlayer>([] {
            MediaPlayer::Options options;
            options.noAudio = true;
            return std::make_unique<MediaPlayerVoiceOutput>(options);
        });
        QObject::connect(player.get(), &VoicePlayer::statusChanged, [this](const VoicePlayerStatus& s) { seen << s; });
    }
    void TearDown() override {
        player.reset();
        StandardFolders::resetForTests();
    }

    test::TempHome home;
    test::DevServerFixture server;
    std::unique_ptr<VoicePlayer> player;
    QList<VoicePlayerStatus> seen;
};

// A received voice message downloads into the voice cache and really plays from there: the
// cache file passes the address gate as the program's own, progress rises while it sounds, and
// at its end the message is not playing and back at 0.
TEST_F(VoiceOverMediaPlayer, ARemoteVoicePlaysFromTheCacheToItsEnd) {
    const QString url = test::putObject(server, "voice/tone.aac", test::testToneWavBytes(1200), "audio/aac");
    runTask(player->setUrl(url));
    ASSERT_TRUE(runUntil([&] { return player->status().playing; }, 60000));
    EXPECT_TRUE(QFile::exists(VoicePlayer::cachePathFor(url)));
    ASSERT_TRUE(runUntil([&] { return player->status().progress > 0.05; }, 60000));
    ASSERT_TRUE(runUntil([&] { return !player->status().playing; }, 60000));
    // The library's last position reports after the end leave it there.
    test::processEventsFor(300);
    EXPECT_EQ(player->status(), (VoicePlayerStatus{url, false, 0, false}));
    EXPECT_EQ(test::requestCount(server, "/oss/voice/tone.aac"), 1);

    // A second tap plays the cached file again from the start.
    runTask(player->setUrl(url));
    EXPECT_TRUE(runUntil([&] { return player->status().playing; }, 60000));
    runTask(player->setUrl(url));
    EXPECT_FALSE(player->status().playing);
}

// Locations a message could name that are not the program's own files open no player at all:
// the voice stays not playing and not loading.
TEST_F(VoiceOverMediaPlayer, ForeignLocationsOpenNoPlayer) {
    const QString outside = home.filePath("Music/voice.wav");
    QDir().mkpath(QFileInfo(outside).absolutePath());
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::testToneWavBytes(300));
    file.close();
    for (const QString& location : {QStringLiteral("/etc/passwd"), QStringLiteral("file:///etc/passwd"), outside,
                                    QStringLiteral("lavfi://sine"), QStringLiteral("ytdl://voice")}) {
        runTask(player->setUrl("https://voice.example/" + location, [location]() -> QCoro::Task<std::optional<QString>> {
            co_return location;
        }));
        EXPECT_EQ(MediaPlayer::liveCount(), 0) << location.toStdString();
        EXPECT_EQ(player->status(), (VoicePlayerStatus{"https://voice.example/" + location, false, 0, false})) << location.toStdString();
    }
}

}  // namespace
}  // namespace vontu
