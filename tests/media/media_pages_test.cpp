#include "media/favorite_sticker_grid.h"
#include "media/favorite_sticker_service.h"
#include "media/file_detail_page.h"
#include "media/my_files_page.h"
#include "media/pdf_preview_page.h"
#include "media/voice_message_bubble.h"

#include "platform/standard_folders.h"
#include "shell/choice_dialog.h"
#include "shell/pull_to_refresh.h"
#include "store/local_database.h"
#include "support/dev_server_fixture.h"
#include "support/page_harness.h"
#include "support/picture_objects.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/signed_in_api.h"
#include "support/temp_home.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace vontu {
namespace {

using test::clickNamed;
using test::named;
using test::runTask;
using test::runUntil;

// A PDF of the given number of pages.
QByteArray pdfOf(int pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter p(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0) writer.newPage();
        p.drawText(200, 200, QStringLiteral("page %1").arg(i + 1));
    }
    p.end();
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class MediaPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        documents = StandardFolders::documents();
    }
    void TearDown() override { StandardFolders::resetForTests(); }
    // The choice dialog on screen answered with the button of that label.
    bool answerDialog(const QString& label) {
        if (!runUntil([&] { return named<QAbstractButton>(&harness.window, label) != nullptr; })) return false;
        return clickNamed(&harness.window, label);
    }

    test::TempHome home;
    test::DevServerFixture server;
    test::PageHarness harness;
    QString documents;
};

// The file page goes remote → local through 下载文件; a PDF then previews all its pages.
TEST_F(MediaPagesTest, FileDetailDownloadsAndPreviews) {
    const QString url = test::putObject(server, "files/manual.pdf", pdfOf(3), "application/pdf");
    auto* page = harness.open(new FileDetailPage(url, "docs/manual.pdf", 1234, std::nullopt));
    EXPECT_TRUE(named(page, "1.2 KB"));
    EXPECT_FALSE(named(page, "预览 PDF"));
    ASSERT_TRUE(clickNamed(page, "下载文件"));
    ASSERT_TRUE(runUntil([&] { return named(page, "预览 PDF") != nullptr; }));
    EXPECT_TRUE(named(page, "保存到文件"));
    EXPECT_TRUE(named(page, "用其他应用打开"));
    EXPECT_TRUE(QFile::exists(documents + "/manual.pdf"));
    ASSERT_TRUE(clickNamed(page, "预览 PDF"));
    harness.settle();
    auto* preview = qobject_cast<PdfPreviewPage*>(harness.currentPage());
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->document(), nullptr);
    ASSERT_TRUE(runUntil([&] { return preview->document()->status() == QPdfDocument::Status::Ready; }));
    EXPECT_EQ(preview->document()->pageCount(), 3);
    EXPECT_TRUE(named(preview, "docs/manual.pdf") || named(preview, "manual.pdf"));
}

// A name without a suffix shows no badge and no preview; the local file opens with its actions.
TEST_F(MediaPagesTest, FileDetailOfALocalFileWithoutSuffix) {
    writeFile(documents + "/notes", "n");
    auto* page = harness.open(new FileDetailPage(documents + "/notes", "notes", 1, std::nullopt));
    EXPECT_TRUE(named(page, "文件"));
    EXPECT_FALSE(named(page, "预览 PDF"));
    EXPECT_TRUE(named(page, "保存到文件"));
    EXPECT_FALSE(named(page, "下载文件"));
}

// 我的文件 shows the empty state, then the files; 取消 in the delete alert keeps the file, 删除
// removes it.
TEST_F(MediaPagesTest, MyFilesListsAndDeletesAfterAsking) {
    QDir().mkpath(documents);
    writeFile(documents + "/app.log", "log");
    auto* page = harness.open(new MyFilesPage);
    ASSERT_TRUE(runUntil([&] { return !page->controller()->loading(); }));
    bool emptyShown = false;
    for (QLabel* l : page->findChildren<QLabel*>()) emptyShown |= l->text() == "暂无缓存文件" && l->isVisibleTo(page);
    EXPECT_TRUE(emptyShown);

    writeFile(documents + "/a.txt", "aaa");
    page->pullToRefresh()->refresh();
    ASSERT_TRUE(runUntil([&] { return named(page, "a.txt") != nullptr; }));
    ListedFile file = page->controller()->files().first();
    page->confirmDelete(file);
    ASSERT_TRUE(answerDialog("取消"));
    test::processEventsFor(100);
    EXPECT_TRUE(QFile::exists(documents + "/a.txt"));
    page->confirmDelete(file);
    ASSERT_TRUE(answerDialog("删除"));
    ASSERT_TRUE(runUntil([&] { return !QFile::exists(documents + "/a.txt"); }));
    ASSERT_TRUE(runUntil([&] { return page->controller()->files().isEmpty(); }));
}

class StickerGridTest : public MediaPagesTest {
protected:
    void SetUp() override {
        MediaPagesTest::SetUp();
        session = std::make_unique<test::SignedInApi>(server, test::SignedInApi::Options{.storeFolder = home.filePath("store")});
        store = session->store();
        FavoriteStickerService::instance().setDatabase(store);
    }
    void TearDown() override {
        FavoriteStickerGrid::setImagePicker({});
        // A sync still under way ends (with an error) before the store it writes to closes.
        session.reset();
        FavoriteStickerService::instance().setDatabase(nullptr);
        MediaPagesTest::TearDown();
    }
    std::unique_ptr<test::SignedInApi> session;
    LocalDatabase* store = nullptr;
};

// The panel shows the table's favourites at once and the server's after the sync; an emoji and
// a sticker reach the host; cancelling the picker and the remove alert change nothing.
TEST_F(StickerGridTest, ShowsTableThenServerAndHandsChoicesToTheHost) {
    runTask(store->upsertSticker({{"id", "local-1"}, {"originalUrl", server.url("/seed/local/64")}, {"sortOrder", 999}, {"isFavorite", 1}}));
    test::httpRequest("POST", server.url("/__test/stickers/seed"), QJsonDocument(QJsonObject{{"userId", "10001"}, {"count", 3}}).toJson());
    QStringList emoji;
    QList<QVariantMap> sent;
    auto* host = new QWidget;
    auto* grid = new FavoriteStickerGrid([&emoji](const QString& e) { emoji << e; }, [&sent](const QVariantMap& r) { sent << r; }, host);
    grid->resize(390, 280);
    harness.open(host);
    ASSERT_TRUE(clickNamed(grid, "😂"));
    EXPECT_EQ(emoji, QStringList{"😂"});
    ASSERT_TRUE(clickNamed(grid, "收藏"));
    ASSERT_TRUE(runUntil([&] { return grid->controller()->stickers().size() == 4; })) << grid->controller()->stickers().size();
    EXPECT_EQ(grid->controller()->stickers().first().value("id").toString(), "local-1");
    ASSERT_TRUE(runUntil([&] { return test::allNamed(grid, "收藏表情").size() == 4; }));
    EXPECT_TRUE(named(grid, "添加表情"));
    QTest::mouseClick(test::allNamed<QAbstractButton>(grid, "收藏表情").first(), Qt::LeftButton);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("id").toString(), "local-1");

    FavoriteStickerGrid::setImagePicker([](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    ASSERT_TRUE(clickNamed(grid, "添加表情"));
    test::processEventsFor(100);
    EXPECT_EQ(grid->controller()->stickers().size(), 4);

    QWidget* cell = test::allNamed(grid, "收藏表情").first();
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(5, 5), cell->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(cell, &right);
    ASSERT_TRUE(answerDialog("取消"));
    test::processEventsFor(100);
    EXPECT_EQ(runTask(store->getFavoriteStickers()).size(), 4);
}

// The favourites' cells are made once the table is read, after everything else in the window;
// Tab still goes through them in their page and on to the tabs below it, not past the end of
// the window's chain.
TEST_F(StickerGridTest, TabGoesThroughTheFavouritesInTheirPage) {
    runTask(store->upsertSticker({{"id", "local-1"}, {"originalUrl", server.url("/seed/local/64")}, {"sortOrder", 999}, {"isFavorite", 1}}));
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    auto* before = new QPushButton(QStringLiteral("before"), host);
    before->setAccessibleName(QStringLiteral("before"));
    column->addWidget(before);
    auto* grid = new FavoriteStickerGrid({}, {}, host);
    grid->setFixedSize(390, 280);
    column->addWidget(grid);
    harness.open(host);
    ASSERT_TRUE(clickNamed(grid, "收藏"));
    ASSERT_TRUE(runUntil([&] { return !grid->controller()->loading() && test::allNamed(grid, "收藏表情").size() == 1; }));
    auto* after = new QPushButton(QStringLiteral("after"), host);
    after->setAccessibleName(QStringLiteral("after"));
    column->addWidget(after);
    after->show();
    // A new width makes the cells anew, now after the button in the window's chain.
    grid->setFixedSize(450, 280);
    QApplication::processEvents();
    ASSERT_EQ(test::allNamed(grid, "收藏表情").size(), 1);

    named(grid, "收藏")->setFocus(Qt::TabFocusReason);
    QStringList visited;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->accessibleName();
    }
    const QStringList expected{"after", "before", "添加表情", "收藏表情", "表情", "收藏", "after"};
    EXPECT_EQ(visited, expected);
}

// Three stripes, red | green | blue, the green one the centred square of a wide picture.
QByteArray stripedJpeg(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::green);
    const int side = std::min(size.width(), size.height());
    QPainter p(&image);
    p.fillRect(0, 0, (size.width() - side) / 2, size.height(), Qt::red);
    p.fillRect((size.width() + side) / 2, 0, size.width(), size.height(), Qt::blue);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// A picture picked through the injected picker goes up as the sticker file and shows in the
// panel: a 1200 × 800 JPEG as the PNG of its middle square at 300 × 300, other decodable pictures
// likewise, a GIF byte for byte; a file no decoder reads adds nothing and says so.
TEST_F(StickerGridTest, AddsPickedPictures) {
    const QByteArray gif = QByteArray("GIF89a") + QByteArray(40, '\x01');
    const struct {
        const char* name;
        QByteArray bytes;
        QString uploadedExtension;  // empty: nothing goes up
        QByteArray uploadedBytes;   // empty: a 300 × 300 PNG, green in its middle and at its edges
    } cases[] = {
        {"wide.jpg", stripedJpeg({1200, 800}), ".png", {}},
        {"pick.png", test::encodedPicture({400, 300}, Qt::green), ".png", {}},
        {"anim.gif", gif, ".gif", gif},
        {"broken.jpg", "not a picture at all", {}, {}},
    };
    QString picked;
    FavoriteStickerGrid::setImagePicker([&picked](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return picked; });
    auto* grid = harness.open(new FavoriteStickerGrid({}, {}));
    QStringList errors;
    QObject::connect(grid->controller(), &FavoriteStickerGridController::toastRequested, [&errors](const QString& text, bool error) {
        if (error) errors << text;
    });
    grid->controller()->setTab(1);
    ASSERT_TRUE(runUntil([&] { return named(grid, "添加表情") != nullptr && !grid->controller()->loading(); }));
    qsizetype shown = 0;
    QStringList seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        picked = home.filePath(QString::fromLatin1(c.name));
        writeFile(picked, c.bytes);
        errors.clear();
        // The grid is built again after each addition; a tile added to a shown layout is shown
        // on the loop's next turn.
        ASSERT_TRUE(runUntil([&] { return named(grid, "添加表情") != nullptr; }));
        ASSERT_TRUE(clickNamed(grid, "添加表情"));
        if (c.uploadedExtension.isEmpty()) {
            ASSERT_TRUE(runUntil([&] { return !errors.isEmpty(); }));
            EXPECT_EQ(errors, QStringList{"处理图片失败"});
            EXPECT_EQ(runTask(store->getFavoriteStickers()).size(), shown);
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return grid->controller()->stickers().size() == shown + 1 && !grid->controller()->loading(); }, 20000))
            << errors.join(' ').toStdString();
        ++shown;
        EXPECT_TRUE(errors.isEmpty()) << errors.join(' ').toStdString();
        QString url;
        for (const QVariantMap& row : grid->controller()->stickers())
            if (!seen.contains(row.value("original_url").toString())) url = row.value("original_url").toString();
        seen << url;
        EXPECT_TRUE(url.contains("/oss/stickers/")) << url.toStdString();
        EXPECT_TRUE(url.endsWith(c.uploadedExtension)) << url.toStdString();
        const QByteArray uploaded = test::httpGet(QUrl(url)).body;
        if (!c.uploadedBytes.isEmpty()) {
            EXPECT_EQ(uploaded, c.uploadedBytes);
            continue;
        }
        const QImage square = QImage::fromData(uploaded, "PNG");
        ASSERT_EQ(square.size(), QSize(300, 300));
        for (const QPoint at : {QPoint(2, 150), QPoint(150, 150), QPoint(297, 150)}) {
            const QColor color = square.pixelColor(at);
            EXPECT_GT(color.green(), 200) << at.x();
            EXPECT_LT(color.red(), 60) << at.x();
            EXPECT_LT(color.blue(), 60) << at.x();
        }
    }
    EXPECT_TRUE(runUntil([&] { return test::allNamed(grid, "收藏表情").size() == shown; }));
}

// The audio player of the bubble tests: plays whatever it is handed at once.
class InstantAudioOutput final : public VoiceAudioOutput {
public:
    QCoro::Task<QString> load(QString, bool) override { co_return QString(); }
    QCoro::Task<> play() override {
        _playing = true;
        co_return;
    }
    void pause() override { _playing = false; }
    QCoro::Task<> stop() override {
        _playing = false;
        co_return;
    }
    void seek(qint64) override {}
    bool isPlaying() const override { return _playing; }
    std::optional<qint64> durationMs() const override { return 1000; }

private:
    bool _playing = false;
};

class VoiceBubbleTest : public MediaPagesTest {
protected:
    void SetUp() override {
        MediaPagesTest::SetUp();
        session = std::make_unique<test::SignedInApi>(server, test::SignedInApi::Options{});
        VoiceTranscripts::install(&transcripts);
        voice = test::putObject(server, "voice/10002/v1.m4a", QByteArray(4000, 'v'), "audio/mp4");
    }
    void TearDown() override {
        VoiceTranscripts::install(nullptr);
        session.reset();
        MediaPagesTest::TearDown();
    }
    QVariantMap message(const QString& id, const QString& content) { return {{"id", id}, {"text", content}}; }

    std::unique_ptr<test::SignedInApi> session;
    InMemoryVoiceTranscripts transcripts;
    VoicePlayer player{[] { return std::make_unique<InstantAudioOutput>(); }};
    QString voice;
};

// A tap plays (the button turns to 暂停) and a second bubble of the same address shows the same
// state; 转文字 puts the recognised text under both and the button goes; an empty result shows
// "什么也没有听到～".
TEST_F(VoiceBubbleTest, PlaysAndTranscribes) {
    const QString content = QString(R"({"url":"%1","duration":3})").arg(voice);
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    auto* mine = new VoiceMessageBubble(message("m1", content), true, &player, host);
    auto* copy = new VoiceMessageBubble(message("m1", content), false, &player, host);
    layout->addWidget(mine);
    layout->addWidget(copy);
    harness.open(host);
    ASSERT_TRUE(clickNamed(mine, "播放"));
    ASSERT_TRUE(runUntil([&] { return named(mine, "暂停") && named(copy, "暂停"); }));
    ASSERT_TRUE(clickNamed(mine, "暂停"));
    ASSERT_TRUE(runUntil([&] { return named(mine, "播放") != nullptr; }));

    ASSERT_TRUE(clickNamed(mine, "转文字"));
    ASSERT_TRUE(runUntil([&] { return named(mine, "你好，这是一条语音消息") != nullptr; }));
    EXPECT_TRUE(named(copy, "你好，这是一条语音消息"));
    EXPECT_FALSE(named(mine, "转文字"));

    test::httpRequest("POST", server.url("/__test/asr"), QJsonDocument(QJsonObject{{"url", voice}, {"text", ""}}).toJson());
    auto* other = new VoiceMessageBubble(message("m2", content), false, &player, host);
    layout->addWidget(other);
    other->show();
    ASSERT_TRUE(clickNamed(other, "转文字"));
    ASSERT_TRUE(runUntil([&] { return named(other, "什么也没有听到～") != nullptr; }));
}

// An encrypted voice message offers no 转文字; one without an address does nothing on a tap.
TEST_F(VoiceBubbleTest, EncryptedAndAddresslessMessages) {
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    auto* encrypted = new VoiceMessageBubble(message("e1", R"({"url":"https://x/e.m4a","encrypted":{"mediaId":"e1"}})"), false, &player, host);
    auto* empty = new VoiceMessageBubble(message("n1", R"({"duration":2})"), false, &player, host);
    layout->addWidget(encrypted);
    layout->addWidget(empty);
    harness.open(host);
    EXPECT_FALSE(named(encrypted, "转文字"));
    EXPECT_TRUE(named(empty, "0:02"));
    ASSERT_TRUE(clickNamed(empty, "播放"));
    test::processEventsFor(50);
    EXPECT_TRUE(player.status().url.isEmpty());
}

}  // namespace
}  // namespace vontu
