// Renders the discover tab, the chat information page, both message searches, the in-app web
// page and the "图片与视频" page offscreen into PNG files for the screenshots under
// docs/screenshots:
//   feature_pages_preview OUTPUT_FOLDER
// The searches answer from made-up hits; the gallery reads a made-up store of pictures, videos and
// live photos over three months, its tiles plain colour squares standing in for the media views'
// thumbnails. Not a test.

#include "chat/views/chat_info_page.h"
#include "chat/views/chat_media_gallery_page.h"
#include "chat/views/chat_search_pages.h"
#include "shell/external_links.h"
#include "shell/in_app_web_page.h"
#include "store/database.h"
#include "store/local_database.h"
#include "support/temp_home.h"
#include "shell/home/discover_page.h"
#include "shell/home/home_page_state.h"
#include "support/run_task.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QPainter>

using namespace vontu;

namespace {

// Builds one page after another in a 420 by 760 window, fills it with invented data, lets the
// event loop run and saves a grab of the window as a PNG. Replacement factories and loaders are
// put in place before the page that uses them is built, and the searches and the gallery are
// polled until their content has arrived, since it comes through coroutines. The chat pages also
// need an open user store, which is closed once they are gone. A failed save does not stop the
// run; it is remembered and turned into the exit code.
bool saveShot(QWidget& window, const QString& path) {
    test::processEventsFor(600);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

class ColourTile final : public QWidget {
public:
    explicit ColourTile(int seed) : _seed(seed) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        // The modulo keeps the hue within the 0 to 359 that fromHsv accepts: seed 1 runs from 37
        // to 77, seed 9 from 333 to 13 (373 - 360). Neighbouring seeds thus get clearly different
        // tiles.
        g.setColorAt(0, QColor::fromHsv((_seed * 37) % 360, 90, 235));
        g.setColorAt(1, QColor::fromHsv((_seed * 37 + 40) % 360, 140, 190));
        p.fillRect(rect(), g);
    }

private:
    int _seed;
};

// The loader is allocated here and handed on as a raw pointer; the gallery page receives it in its
// constructor. Both lambdas are coroutines without captures and take their parameters by value, so
// a suspended call does not depend on the lambda object still existing.
ConversationMediaLoader* previewLoader() {
    auto reader = [](QString, std::optional<qint64> before) -> QCoro::Task<QList<QVariantMap>> {
        QList<QVariantMap> page;
        const QDateTime now = QDateTime::currentDateTime();
        for (int seq = 30; seq >= 1; --seq) {
            // The bound is exclusive and the items run from newest to oldest: before = 11 yields
            // 10 down to 1, and before = 1 yields an empty list. Without a bound the whole set
            // comes in one answer.
            if (before && seq >= *before) continue;
            // Sevenths are tested first: 7, 14, 21 and 28 get 19, the multiples of 5 get 3 and the
            // rest get 1. No number up to 30 is a multiple of both.
            const int type = seq % 7 == 0 ? 19 : seq % 5 == 0 ? 3 : 1;
            // Items lie four days apart: 30 is dated now, 29 four days ago and 1 is 116 days ago
            // (29 * 4).
            const qint64 at = now.addDays(-(30 - seq) * 4).toMSecsSinceEpoch();
            page << QVariantMap{{"id", QStringLiteral("m%1").arg(seq)}, {"seq_id", seq}, {"content_type", type},
                                {"content", QStringLiteral(R"({"url":"https://media.example/%1.jpg"})").arg(seq)}, {"created_at", at}};
        }
        co_return page;
    };
    // No sequence number is found for a message, whichever one is asked for.
    auto finder = [](QString, QString) -> QCoro::Task<std::optional<qint64>> { co_return std::nullopt; };
    return new ConversationMediaLoader(QStringLiteral("c1"), reader, finder);
}

// The three hits differ widely in age: one hour (3600000 ms), 40 days, and a fixed day in the
// past. The first two move with the clock, so repeated runs give different times.
QList<MessageSearchResult> previewHits() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QDateTime earlier = QDateTime::currentDateTime().addDays(-40);
    QList<MessageSearchResult> hits;
    const struct {
        const char* text;
        const char* sender;
        const char* conversation;
        qint64 at;
    } rows[] = {{"明天的 release 评审改到下午三点", "Bob 鲍勃", "Bob 鲍勃", now - 3600000},
                {"Release notes 已经更新，大家看一下", "Carol", "Vontu 开发群", earlier.toMSecsSinceEpoch()},
                {"release 分支冻结前记得合并", "Bob 鲍勃", "Bob 鲍勃", QDateTime(QDate(2024, 11, 3), QTime(9, 5)).toMSecsSinceEpoch()}};
    int seq = 10;
    for (const auto& r : rows) {
        MessageSearchResult hit;
        hit.conversationId = QStringLiteral("c1");
        hit.content = QString::fromUtf8(r.text);
        // Sequence numbers fall with age, 10, 9 and 8, which keeps them in step with the times.
        hit.seqId = seq--;
        hit.createdAt = r.at;
        hit.senderName = QString::fromUtf8(r.sender);
        hit.conversationName = QString::fromUtf8(r.conversation);
        hits << hit;
    }
    return hits;
}

QCoro::Task<> closePreviewStore() {
    // The inner co_await obtains the database, the outer one waits for its close to finish.
    co_await (co_await LocalDatabase::instance().database())->close();
}

// The query is ignored, so the text typed into a search field starts the search but does not
// choose the hits.
MessageSearcher previewSearcher() {
    return [](QString) -> QCoro::Task<QList<MessageSearchResult>> { co_return previewHits(); };
}

}  // namespace

int main(int argc, char* argv[]) {
    // Created before the argument count is checked: QApplication takes argc by reference and
    // removes the options it knows, such as -platform, so what remains is the program's own. It
    // must also exist before the first widget.
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: feature_pages_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    bool ok = true;
    {
        // The pages behind the tab's entries are replaced by blank widgets, set before
        // DiscoverPage is built.
        DiscoverPage::setMomentsFeedPageFactory([](bool) { return new QWidget; });
        DiscoverPage::setMeetingHomePageFactory([](bool) { return new QWidget; });
        DiscoverPage::setMyFilesPageFactory([] { return new QWidget; });
        MomentsBadge::instance().setDot(true);
        test::NavigatorHarness h({420, 760});
        h.navigator->push(AppRoutes::page(new DiscoverPage));
        h.settle();
        // saveShot stands on the left of && so that it runs even after an earlier failure; with ok
        // first, one failed image would skip the later ones.
        ok = saveShot(h.window, out + QStringLiteral("/discover_tab.png")) && ok;
    }
    {
        int seed = 0;
        // The counter is raised before use, so the first tile gets seed 1 and later ones follow in
        // the order the page asks for them.
        ChatMediaGalleryPage::setTileFactory([&seed](const QVariantMap&, QWidget*) { return static_cast<QWidget*>(new ColourTile(++seed)); });
        test::NavigatorHarness h({420, 760});
        auto* page = new ChatMediaGalleryPage(QStringLiteral("c1"), QStringLiteral("图片与视频"), {}, previewLoader());
        h.navigator->push(AppRoutes::page(page));
        h.settle();
        // Settling alone does not prove that the loader has answered, so the page's own state is
        // polled, for at most five seconds. The picture is taken after that in either case.
        test::runUntil([&] { return page->bodyState() == QLatin1String("grid"); }, 5000);
        ok = saveShot(h.window, out + QStringLiteral("/media_gallery.png")) && ok;
    }
    {
        // Declared first in the block, so the temporary home is destroyed last, after the harness
        // and its pages. The store is opened inside it before the information page is built.
        test::TempHome home;
        test::runTask(LocalDatabase::instance().openForUser(QStringLiteral("10001")));
        test::NavigatorHarness h({420, 760});
        h.navigator->push(AppRoutes::page(new ChatInfoPage({{"id", "c1"}, {"peerUserId", "10002"}, {"name", "Bob 鲍勃"}, {"pinned", true}},
                                                           false, [](const QString&) {})));
        h.settle();
        ok = saveShot(h.window, out + QStringLiteral("/chat_info_page.png")) && ok;

        auto* search = new ChatMessageSearchPage(QStringLiteral("c1"), {{"id", "c1"}}, false, previewSearcher());
        h.navigator->push(AppRoutes::page(search));
        h.settle();
        search->field()->setText(QStringLiteral("release"));
        // The results follow the text change asynchronously: the loop first runs on for a while,
        // then the state is polled before the grab.
        h.settle(500);
        test::runUntil([&] { return search->bodyState() == QLatin1String("results"); }, 5000);
        ok = saveShot(h.window, out + QStringLiteral("/chat_message_search.png")) && ok;

        auto* history = new ChatHistorySearchPage(previewSearcher(), []() -> QCoro::Task<qint64> { co_return 12345; });
        h.navigator->push(AppRoutes::page(history));
        h.settle();
        history->field()->setText(QStringLiteral("release"));
        h.settle(500);
        test::runUntil([&] { return history->bodyState() == QLatin1String("results"); }, 5000);
        ok = saveShot(h.window, out + QStringLiteral("/chat_history_search.png")) && ok;
        // One pop for each page pushed in this block: history search, message search and chat
        // information.
        h.navigator->pop();
        h.navigator->pop();
        h.navigator->pop();
        h.settle();
        // Pages released through deleteLater would otherwise wait for a later turn of the event
        // loop. Delivering these events now destroys them while the store is still open; closing
        // it comes next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        test::runTask(closePreviewStore());
    }
    {
        // Alone, outside any navigator: it stays on screen after its first frame.
        setExternalUrlOpenerForTests([](const QUrl&) { return true; });
        InAppWebPage page(QStringLiteral("用户协议"), QStringLiteral("https://example.com/user_agreement.html"));
        page.resize(420, 760);
        page.show();
        ok = saveShot(page, out + QStringLiteral("/in_app_web_page.png")) && ok;
        setExternalUrlOpenerForTests({});
    }
    // 1 means that at least one image could not be saved; a missing argument gives 2 above.
    return ok ? 0 : 1;
}
