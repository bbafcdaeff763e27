// Renders the voice bubbles, the file page's three states, 我的文件 and the emoji and sticker
// panel's two tabs in a phone-sized window against the test server, into PNG files for the
// screenshots under docs/screenshots:
//   media_pages_preview OUTPUT_FOLDER
// It is not part of the test run.

#include "media/favorite_sticker_grid.h"
#include "media/favorite_sticker_service.h"
#include "media/file_detail_page.h"
#include "media/my_files_page.h"
#include "media/voice_message_bubble.h"
#include "net/api_client.h"
#include "platform/standard_folders.h"
#include "shell/app_colors.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "store/local_database.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/run_task.h"
#include "support/session_token.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Pushes one page after another onto a single navigator and grabs the window after each, so pages
// pile up and none is popped. main first signs the API client in and opens a store for user 10001,
// then builds each page from objects and files it has just created. save() runs the event loop for
// 700 ms before it grabs, which gives transitions and replies time to land, and reports the result
// on stderr. The sticker service and the voice transcripts are given pointers to main's locals, so
// both are cleared before main returns.
bool save(QWidget& window, const QString& path) {
    test::processEventsFor(700);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

// Plays nothing; reports the position the preview asks for.
class StillAudioOutput final : public VoiceAudioOutput {
public:
    QCoro::Task<QString> load(QString, bool) override { co_return QString(); }
    QCoro::Task<> play() override {
        playing = true;
        co_return;
    }
    void pause() override { playing = false; }
    QCoro::Task<> stop() override { co_return; }
    void seek(qint64) override {}
    bool isPlaying() const override { return playing; }
    std::optional<qint64> durationMs() const override { return 10000; }
    bool playing = false;
};

// Gives the file its length with resize() and writes no content, so even the 1500000000-byte
// archive needs no buffer. The time is set while the file is open because setFileTime() requires
// that. An age of 3 * 3600 dates the file three hours back. A file that can't be opened is skipped
// silently.
void writeFile(const QString& path, qint64 size, qint64 ageSeconds) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.resize(size);
    f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    // Checked after QApplication is built, because QApplication removes the options it knows, such
    // as -platform, from argc and argv. What remains at index 1 is the folder.
    if (argc < 2) {
        fprintf(stderr, "usage: media_pages_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    test::TempHome home;
    test::DevServerFixture server;
    ApiClient::instance().setBaseUrl(server.httpBase());
    ApiClient::instance().setToken(test::sessionToken(server, "alice", "alice-pass-1"));
    LocalDatabase store(LocalDatabaseOptions{home.filePath("store")});
    test::runTask(store.openForUser("10001"));
    FavoriteStickerService::instance().setDatabase(&store);

    QWidget window;
    window.resize(390, 844);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    NavigatorKey key;
    auto* navigator = new Navigator(&window, &key);
    layout->addWidget(navigator);
    navigator->push(AppRoutes::page(new QWidget));
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    bool ok = true;

    // Voice bubbles: own, other, one playing, one with its transcript.
    StillAudioOutput* still = nullptr;
    // The player owns the output; still only borrows it and stays null until the player calls this
    // factory.
    auto* player = new VoicePlayer([&still] {
        auto output = std::make_unique<StillAudioOutput>();
        still = output.get();
        return output;
    });
    InMemoryVoiceTranscripts transcripts;
    VoiceTranscripts::install(&transcripts);
    const QString v1 = test::putObject(server, "voice/10001/a.m4a", QByteArray(4000, 'a'), "audio/mp4");
    const QString v2 = test::putObject(server, "voice/10002/b.m4a", QByteArray(4000, 'b'), "audio/mp4");
    const QString v3 = test::putObject(server, "voice/10002/c.m4a", QByteArray(4000, 'c'), "audio/mp4");
    // Keyed by message id, not by address: m1 and m4 share the recording v1, but the text is
    // stored for m4 alone.
    transcripts.setTranscript("m4", QStringLiteral("明天上午十点在会议室见，记得带上合同。"));
    auto* chat = new QWidget;
    // Without this the widget would not paint the palette's window colour itself. The same palette
    // serves the panel's host further down.
    chat->setAutoFillBackground(true);
    QPalette pal = chat->palette();
    pal.setColor(QPalette::Window, AppColors::white());
    chat->setPalette(pal);
    auto* bubbles = new QVBoxLayout(chat);
    bubbles->setContentsMargins(12, 24, 12, 12);
    bubbles->setSpacing(18);
    const auto content = [](const QString& url, int duration) { return QString(R"({"url":"%1","duration":%2})").arg(url).arg(duration); };
    bubbles->addWidget(new VoiceMessageBubble({{"id", "m1"}, {"text", content(v1, 4)}}, true, player));
    bubbles->addWidget(new VoiceMessageBubble({{"id", "m2"}, {"text", content(v2, 37)}}, false, player));
    bubbles->addWidget(new VoiceMessageBubble({{"id", "m3"}, {"text", content(v3, 65)}}, false, player));
    bubbles->addWidget(new VoiceMessageBubble({{"id", "m4"}, {"text", content(v1, 12)}}, true, player));
    bubbles->addStretch(1);
    navigator->push(AppRoutes::page(chat));
    // Only m3 uses v3, so the player's address matches a single bubble.
    test::runTask(player->setUrl(v3));
    // Stands in for real playback: 4200 ms of the 10000 ms that durationMs() reports, or 42
    // percent.
    if (still) emit still->positionChanged(4200);
    // save() stands left of && so that it still runs after an earlier failure; the other way
    // round, one failed picture would skip all later ones.
    ok = save(window, out + QStringLiteral("/voice_bubbles.png")) && ok;

    // The file page: remote, downloading (held by the server), local.
    const QString pdf = test::putObject(server, "files/report.pdf", QByteArray(300 * 1024, 'p'), "application/pdf");
    navigator->push(AppRoutes::page(new FileDetailPage(pdf, QStringLiteral("季度报告 2026 Q1.pdf"), 300 * 1024, std::nullopt)));
    ok = save(window, out + QStringLiteral("/file_detail_remote.png")) && ok;
    // The fault has to be in place before the download starts, or the small object could arrive
    // before the picture is taken.
    server.addFault({{"path", "/oss/files/big.zip"}, {"hang", true}});
    const QString big = test::putObject(server, "files/big.zip", QByteArray(1024, 'z'), "application/zip");
    // The page is told 209715200 bytes, which is 200 × 1024 × 1024, while the stored object holds
    // only 1024.
    auto* downloading = new FileDetailPage(big, QStringLiteral("设计稿.zip"), 209715200, std::nullopt);
    navigator->push(AppRoutes::page(downloading));
    test::processEventsFor(400);
    // Started without waiting, since the held request would keep main here; it is cancelled once
    // the picture is saved.
    fireAndForget(downloading->controller()->downloadAndDecrypt(), "preview");
    ok = save(window, out + QStringLiteral("/file_detail_downloading.png")) && ok;
    downloading->controller()->cancelDownload();
    // Written before the page is made: the address is the same remote one as on the first file
    // page, and what differs is that a file of this name now exists in the documents folder.
    writeFile(StandardFolders::documents() + "/合同.pdf", 52000, 60);
    navigator->push(AppRoutes::page(new FileDetailPage(pdf, QStringLiteral("合同.pdf"), 52000, std::nullopt)));
    ok = save(window, out + QStringLiteral("/file_detail_local.png")) && ok;

    // 我的文件.
    writeFile(StandardFolders::documents() + "/预算表.xlsx", 18500, 3 * 3600);
    writeFile(StandardFolders::documents() + "/会议纪要.docx", 7300, 2 * 86400);
    writeFile(StandardFolders::documents() + "/photo.jpg", 2400000, 20 * 86400);
    writeFile(StandardFolders::documents() + "/archive.7z", 1500000000, 40 * 60);
    writeFile(StandardFolders::documents() + "/README", 900, 10);
    writeFile(StandardFolders::documents() + "/vontu_10001_v2.db", 4096, 10);
    navigator->push(AppRoutes::page(new MyFilesPage));
    ok = save(window, out + QStringLiteral("/my_files.png")) && ok;

    // The panel: emoji, then favourites.
    test::httpRequest("POST", server.url("/__test/stickers/seed"), QJsonDocument(QJsonObject{{"userId", "10001"}, {"count", 9}}).toJson());
    auto* host = new QWidget;
    host->setAutoFillBackground(true);
    host->setPalette(pal);
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the spare height and keeps the 280-pixel panel at the bottom, where a chat
    // would show it.
    hostLayout->addStretch(1);
    auto* grid = new FavoriteStickerGrid({}, {});
    grid->setFixedHeight(280);
    hostLayout->addWidget(grid);
    navigator->push(AppRoutes::page(host));
    ok = save(window, out + QStringLiteral("/sticker_panel_emoji.png")) && ok;
    grid->controller()->setTab(1);
    test::runUntil([&] { return grid->controller()->stickers().size() == 9 && !grid->controller()->loading(); }, 10000);
    // The wait above covers only the rows and the loading flag. With the 700 ms inside save(), the
    // tiles get 2200 ms more to draw their pictures.
    test::processEventsFor(1500);
    ok = save(window, out + QStringLiteral("/sticker_panel_favourites.png")) && ok;
    // transcripts is destroyed before window, which was declared earlier and still holds the
    // bubbles, so the global pointer is cleared first. The sticker service's pointer to store goes
    // the same way.
    VoiceTranscripts::install(nullptr);
    FavoriteStickerService::instance().setDatabase(nullptr);
    // 0 means every picture was written, 1 that at least one failed; 2 is kept for a missing
    // argument.
    return ok ? 0 : 1;
}
