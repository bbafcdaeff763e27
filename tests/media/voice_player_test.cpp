#include "media/voice_player.h"

#include "platform/standard_folders.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

// The audio player as the voice player sees it, driven by the test.
class FakeAudioOutput final : public VoiceAudioOutput {
public:
    QCoro::Task<QString> load(QString location, bool isLocalFile) override {
        loads << (isLocalFile ? QStringLiteral("file:") : QStringLiteral("uri:")) + location;
        playing = false;
        co_return loadError;
    }
    QCoro::Task<> play() override {
        playing = true;
        co_return;
    }
    void pause() override { playing = false; }
    QCoro::Task<> stop() override {
        playing = false;
        co_return;
    }
    void seek(qint64 positionMs) override { seeks << positionMs; }
    bool isPlaying() const override { return playing; }
    std::optional<qint64> durationMs() const override { return duration; }

    void reachEnd() {
        playing = false;
        emit completed();
    }

    QStringList loads;
    QList<qint64> seeks;
    QString loadError;
    bool playing = false;
    std::optional<qint64> duration = 4000;
};

class VoicePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        player = std::make_unique<VoicePlayer>([this] {
            auto fake = std::make_unique<FakeAudioOutput>();
            output = fake.get();
            return fake;
        });
        QObject::connect(player.get(), &VoicePlayer::statusChanged, [this](const VoicePlayerStatus& s) { seen << s; });
    }
    void TearDown() override { StandardFolders::resetForTests(); }

    QString voiceUrl(const QString& key, const QByteArray& bytes = QByteArray(3000, 'v')) {
        return test::putObject(server, key, bytes, "audio/mp4");
    }

    test::TempHome home;
    test::DevServerFixture server;
    std::unique_ptr<VoicePlayer> player;
    FakeAudioOutput* output = nullptr;
    QList<VoicePlayerStatus> seen;
};

// A tap loads the cached file and plays: loading, then playing; progress follows the position;
// at the end the message is not playing, at 0, still current. A tap while playing pauses and
// keeps the progress; the next tap starts again from 0.
TEST_F(VoicePlayerTest, PlayPauseRestart) {
    const QString url = voiceUrl("voice/a.m4a");
    runTask(player->setUrl(url));
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first(), (VoicePlayerStatus{url, false, 0, true}));
    EXPECT_EQ(player->status(), (VoicePlayerStatus{url, true, 0, false}));
    const QString cached = VoicePlayer::cachePathFor(url);
    EXPECT_TRUE(cached.endsWith(".m4a"));
    EXPECT_EQ(output->loads, QStringList{"file:" + cached});
    EXPECT_EQ(QFileInfo(cached).size(), 3000);

    emit output->positionChanged(1000);
    EXPECT_EQ(player->status().progress, 0.25);
    runTask(player->setUrl(url));
    EXPECT_EQ(player->status(), (VoicePlayerStatus{url, false, 0.25, false}));
    runTask(player->setUrl(url));
    EXPECT_EQ(output->seeks, QList<qint64>{0});
    EXPECT_TRUE(player->status().playing);
    output->reachEnd();
    EXPECT_EQ(player->status(), (VoicePlayerStatus{url, false, 0, false}));
    // One download for all of it.
    EXPECT_EQ(test::requestCount(server, "/oss/voice/a.m4a"), 1);
}

// Position reports before the duration is known, or with no duration, publish nothing; a seek
// before anything was loaded does nothing, after it goes to the fraction of the duration.
TEST_F(VoicePlayerTest, ProgressAndSeekNeedADuration) {
    player->seekToFraction(0.5);
    const QString url = voiceUrl("voice/b.aac");
    runTask(player->setUrl(url));
    output->duration.reset();
    const int before = seen.size();
    emit output->positionChanged(500);
    output->duration = 0;
    emit output->positionChanged(500);
    EXPECT_EQ(seen.size(), before);
    output->duration = 10000;
    player->seekToFraction(0.5);
    EXPECT_EQ(output->seeks, QList<qint64>{5000});
}

// Playing B while A plays moves the status to B at once, loading.
TEST_F(VoicePlayerTest, AnotherMessageStopsTheFirst) {
    const QString a = voiceUrl("voice/a1.m4a");
    const QString b = voiceUrl("voice/b1.m4a");
    runTask(player->setUrl(a));
    seen.clear();
    runTask(player->setUrl(b));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), (VoicePlayerStatus{b, false, 0, true}));
    EXPECT_EQ(player->status(), (VoicePlayerStatus{b, true, 0, false}));
}

// A later tap supersedes one still resolving its file: only the newest loads and plays, and the
// superseded one publishes nothing more.
TEST_F(VoicePlayerTest, LaterTapSupersedesOneStillResolving) {
    Completion<std::optional<QString>> slow;
    const QString b = voiceUrl("voice/b2.m4a");
    const VoicePlayer::Resolver waits = [slow]() -> QCoro::Task<std::optional<QString>> { co_return co_await slow; };
    fireAndForget(player->setUrl("enc://a", waits), "test");
    ASSERT_TRUE(runUntil([&] { return player->status().url == "enc://a"; }));
    runTask(player->setUrl(b));
    seen.clear();
    slow.complete(QString("/tmp/a-decrypted.m4a"));
    test::processEventsFor(50);
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(output->loads, QStringList{"file:" + VoicePlayer::cachePathFor(b)});
    EXPECT_EQ(player->status(), (VoicePlayerStatus{b, true, 0, false}));
}

// Locations: "file://" and "/" load as files, anything else as an address; a resolver that gives
// nothing plays nothing; a file the player refuses returns to not playing.
TEST_F(VoicePlayerTest, LocationsAndFailures) {
    const VoicePlayer::Resolver fileUrl = []() -> QCoro::Task<std::optional<QString>> { co_return QString("file:///data/x.m4a"); };
    runTask(player->setUrl("m1", fileUrl));
    EXPECT_EQ(output->loads.last(), "file:/data/x.m4a");
    runTask(player->setUrl("/local/pending.m4a"));
    EXPECT_EQ(output->loads.last(), "file:/local/pending.m4a");

    const VoicePlayer::Resolver nothing = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    const int loads = output->loads.size();
    runTask(player->setUrl("m2", nothing));
    EXPECT_EQ(output->loads.size(), loads);
    EXPECT_EQ(player->status(), (VoicePlayerStatus{"m2", false, 0, false}));

    output->loadError = "unsupported";
    runTask(player->setUrl("m3", fileUrl));
    EXPECT_EQ(player->status(), (VoicePlayerStatus{"m3", false, 0, false}));
}

// A download that fails or answers outside 2xx stores nothing and the message plays from the
// network; a file cut off midway never passes for the cached one; a 0-byte file is fetched again.
TEST_F(VoicePlayerTest, CacheKeepsOnlyCompleteFiles) {
    const QString missing = server.url("/oss/voice/none.m4a");
    runTask(player->setUrl(missing));
    EXPECT_EQ(output->loads.last(), "uri:" + missing);
    EXPECT_FALSE(QFileInfo::exists(VoicePlayer::cachePathFor(missing)));

    const QString url = voiceUrl("voice/c.m4a", QByteArray(200000, 'c'));
    // Dropped however often the network stack tries again.
    server.addFault({{"path", "/oss/voice/c.m4a"}, {"drop", true}});
    EXPECT_FALSE(runTask(player->cacheRemoteFile(url)).has_value());
    server.clearFaults();
    EXPECT_TRUE(QDir(VoicePlayer::cacheDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    QFile empty(VoicePlayer::cachePathFor(url));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    const std::optional<QString> fetched = runTask(player->cacheRemoteFile(url));
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(QFileInfo(*fetched).size(), 200000);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(VoicePlayer::cacheDirectory()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Two askers of one address share one download.
TEST_F(VoicePlayerTest, ConcurrentRequestsShareOneDownload) {
    const QString url = voiceUrl("voice/shared.aac");
    server.addFault({{"path", "/oss/voice/shared.aac"}, {"delayMs", 200}, {"times", 1}});
    fireAndForget(player->preload(url), "test");
    const std::optional<QString> second = runTask(player->cacheRemoteFile(url));
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->endsWith(".aac"));
    EXPECT_EQ(test::requestCount(server, "/oss/voice/shared.aac"), 1);
}

TEST(VoicePlayerCache, KeyAndExtension) {
    EXPECT_EQ(VoicePlayer::cacheKey("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(VoicePlayer::cachePathFor("https://x/v?f=.m4a").endsWith("/" + VoicePlayer::cacheKey("https://x/v?f=.m4a") + ".m4a"));
    EXPECT_TRUE(VoicePlayer::cachePathFor("https://x/v.mp3").endsWith(".aac"));
}

}  // namespace
}  // namespace vontu
