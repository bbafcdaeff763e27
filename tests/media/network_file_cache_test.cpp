#include "media/network_file_cache.h"

#include "media/plain_download.h"
#include "support/dev_server_fixture.h"
#include "support/manual_clock.h"
#include "support/picture_objects.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::requestCount;
using test::runTask;

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QStringList entriesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files);
}

class NetworkFileCacheTest : public ::testing::Test {
protected:
    NetworkFileCache::Settings settings(int maxEntries = 200, qint64 maxBytes = 1024 * 1024) {
        return {QStringLiteral("testFiles"), 30 * kDayMs, maxEntries, 10, maxBytes};
    }
    QString put(const QString& key, const QByteArray& bytes, const QByteArray& type = "image/png") {
        return test::putObject(server, key, bytes, type);
    }
    QString path(const QString& key) const { return QStringLiteral("/oss/") + key; }

    // Several asks started together; the results in the order asked.
    static QCoro::Task<QList<std::optional<QString>>> together(NetworkFileCache& cache, QStringList urls) {
        std::vector<QCoro::Task<std::optional<QString>>> tasks;
        for (const QString& url : urls) tasks.push_back(cache.getFile(url));
        QList<std::optional<QString>> results;
        for (auto& task : tasks) results.append(co_await std::move(task));
        co_return results;
    }

    test::TempHome home;
    test::DevServerFixture server;
};

// A file is fetched once and then served from disk; looking up never downloads; a removed entry
// is fetched again, and a forced download asks the network even when the file is there.
TEST_F(NetworkFileCacheTest, GetLookUpRemoveAndForcedDownload) {
    NetworkFileCache cache(settings());
    const QByteArray bytes = test::encodedPicture({4, 4}, Qt::red);
    const QString url = put("pics/a.png", bytes);

    EXPECT_FALSE(cache.cachedFile(url).has_value());
    const std::optional<QString> first = runTask(cache.getFile(url));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(contentOf(*first), bytes);
    // The name comes from a hash of the address and the content type, never from the address.
    EXPECT_EQ(QFileInfo(*first).fileName(), NetworkFileCache::entryStem(url) + ".png");
    EXPECT_EQ(QFileInfo(*first).absolutePath(), QFileInfo(cache.folder()).absoluteFilePath());
    EXPECT_EQ(runTask(cache.getFile(url)), first);
    EXPECT_EQ(cache.cachedFile(url), first);
    EXPECT_EQ(requestCount(server, path("pics/a.png")), 1);

    cache.removeFile(url);
    EXPECT_FALSE(cache.cachedFile(url).has_value());
    EXPECT_FALSE(QFile::exists(*first));
    EXPECT_TRUE(runTask(cache.getFile(url)).has_value());
    EXPECT_EQ(requestCount(server, path("pics/a.png")), 2);

    EXPECT_TRUE(runTask(cache.downloadFile(url)).has_value());
    EXPECT_EQ(requestCount(server, path("pics/a.png")), 3);
    EXPECT_EQ(entriesIn(cache.folder()).size(), 1);
}

// Given bytes are stored under an address with their extension, replace an entry of another
// extension, and are then served without any network access.
TEST_F(NetworkFileCacheTest, PutStoresBytesUnderAddress) {
    NetworkFileCache cache(settings());
    const QString url = server.url("/oss/stickers/never-uploaded");
    const QByteArray gif = "GIF89a-bytes";
    const std::optional<QString> stored = runTask(cache.putFile(url, gif, "GIF"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->endsWith(".gif"));
    EXPECT_EQ(cache.cachedFile(url), stored);
    EXPECT_EQ(runTask(cache.getFile(url)), stored);
    EXPECT_EQ(contentOf(*stored), gif);

    const std::optional<QString> webp = runTask(cache.putFile(url, "RIFF-webp", "webp"));
    ASSERT_TRUE(webp.has_value());
    EXPECT_TRUE(webp->endsWith(".webp"));
    EXPECT_FALSE(QFile::exists(*stored));
    EXPECT_EQ(cache.cachedFile(url), webp);
    EXPECT_EQ(requestCount(server, "/oss/stickers/never-uploaded"), 0);

    // An extension that could reach outside the folder is refused, and nothing is written.
    for (const char* bad : {"../x", "png/..", "p ng", "averyveryverylongextension"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(runTask(cache.putFile(server.url("/oss/other"), "x", bad)).has_value());
    }
    EXPECT_EQ(entriesIn(cache.folder()).size(), 1);
}

// Asks for one address that come while it downloads share the one download.
TEST_F(NetworkFileCacheTest, ConcurrentAsksFetchOnce) {
    NetworkFileCache cache(settings());
    const QString url = put("pics/slow.png", test::encodedPicture({4, 4}, Qt::blue));
    server.addFault({{"path", "/oss/pics/slow.png"}, {"delayMs", 300}});
    const auto results = runTask(together(cache, {url, url, url}));
    ASSERT_EQ(results.size(), 3);
    ASSERT_TRUE(results[0].has_value());
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    EXPECT_EQ(requestCount(server, "/oss/pics/slow.png"), 1);
}

// An entry removed while it downloads is not stored by that download, and a later ask fetches
// the address afresh instead of joining the old download.
TEST_F(NetworkFileCacheTest, RemovedWhileDownloading) {
    NetworkFileCache cache(settings());
    const QString url = put("pics/changed.png", test::encodedPicture({4, 4}, Qt::green));
    server.addFault({{"path", "/oss/pics/changed.png"}, {"delayMs", 400}, {"times", 1}});
    auto stale = std::make_shared<std::optional<std::optional<QString>>>();
    auto ask = [](NetworkFileCache& c, QString u, std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
        out->emplace(co_await c.getFile(u));
    };
    fireAndForget(ask(cache, url, stale), "test");
    ASSERT_TRUE(test::runUntil([&] { return requestCount(server, "/oss/pics/changed.png") == 1; }));
    cache.removeFile(url);
    const std::optional<QString> fresh = runTask(cache.getFile(url));
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE(test::runUntil([&] { return stale->has_value(); }));
    EXPECT_FALSE(stale->value().has_value());
    EXPECT_EQ(requestCount(server, "/oss/pics/changed.png"), 2);
    EXPECT_EQ(cache.cachedFile(url), fresh);
}

// No more downloads run at once than the limit: the next waits for a free slot. A cache that goes
// away ends its running and waiting downloads with nullopt instead of leaving their askers hanging.
TEST_F(NetworkFileCacheTest, DownloadSlotsAndClosing) {
    auto cache = std::make_unique<NetworkFileCache>(NetworkFileCache::Settings{"testFiles", 30 * kDayMs, 200, 2, 1024 * 1024});
    server.addFault({{"path", "/oss/slots/hang"}, {"hang", true}});
    const QString third = put("slots/third.png", test::encodedPicture({2, 2}, Qt::red));
    auto results = std::make_shared<QList<std::optional<QString>>>();
    auto ask = [](NetworkFileCache& c, QString u, std::shared_ptr<QList<std::optional<QString>>> out) -> QCoro::Task<> {
        out->append(co_await c.getFile(u));
    };
    fireAndForget(ask(*cache, server.url("/oss/slots/hang-a"), results), "test");
    fireAndForget(ask(*cache, server.url("/oss/slots/hang-b"), results), "test");
    fireAndForget(ask(*cache, third, results), "test");
    ASSERT_TRUE(test::runUntil([&] {
        return requestCount(server, "/oss/slots/hang-a") == 1 && requestCount(server, "/oss/slots/hang-b") == 1;
    }));
    test::processEventsFor(300);
    EXPECT_EQ(requestCount(server, "/oss/slots/third.png"), 0);
    EXPECT_TRUE(results->isEmpty());

    cache.reset();
    ASSERT_TRUE(test::runUntil([&] { return results->size() == 3; }));
    for (const auto& result : *results) EXPECT_FALSE(result.has_value());
    EXPECT_EQ(requestCount(server, "/oss/slots/third.png"), 0);
}

// A redirect is followed only where a download may go: to another address of this machine, never
// to plain http elsewhere.
TEST_F(NetworkFileCacheTest, RedirectsStayWithinTheAllowedAddresses) {
    NetworkFileCache cache(settings());
    const QByteArray bytes = test::encodedPicture({3, 3}, Qt::darkGreen);
    const QString target = put("redirects/target.png", bytes);
    server.addFault({{"path", "/oss/redirects/local"}, {"status", 302}, {"body", ""}, {"headers", QJsonObject{{"Location", target}}}});
    server.addFault({{"path", "/oss/redirects/away"}, {"status", 302}, {"body", ""},
                     {"headers", QJsonObject{{"Location", "http://203.0.113.9/stolen.png"}}}});
    const std::optional<QString> followed = runTask(cache.getFile(server.url("/oss/redirects/local")));
    ASSERT_TRUE(followed.has_value());
    EXPECT_EQ(contentOf(*followed), bytes);
    EXPECT_FALSE(runTask(cache.getFile(server.url("/oss/redirects/away"))).has_value());
    EXPECT_FALSE(cache.cachedFile(server.url("/oss/redirects/away")).has_value());
    const PlainDownload refused = runTask(plainDownload(plainDownloadClient(), QUrl(server.url("/oss/redirects/away")), 1024));
    EXPECT_EQ(refused.error, "不支持的跳转地址: http://203.0.113.9/stolen.png");
}

// Every way a download cannot give a file ends in nullopt and stores nothing.
TEST_F(NetworkFileCacheTest, DownloadFailures) {
    NetworkFileCache cache(settings(200, 64 * 1024));
    const QString big = put("pics/big.bin", QByteArray(100 * 1024, 'x'), "application/octet-stream");
    server.addFault({{"path", "/oss/pics/refused.png"}, {"status", 503}, {"body", "busy"}});
    server.addFault({{"path", "/oss/pics/dropped.png"}, {"drop", true}});
    struct Case {
        const char* name;
        QString url;
        bool reachesServer;
    };
    const Case cases[] = {
        {"missing object", server.url("/oss/pics/none.png"), true},
        {"server error", server.url("/oss/pics/refused.png"), true},
        {"dropped connection", server.url("/oss/pics/dropped.png"), true},
        {"larger than the limit", big, true},
        {"plain http to another machine", "http://203.0.113.9/a.png", false},
        {"not a web address", "file:///etc/passwd", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(runTask(cache.getFile(c.url)).has_value());
        EXPECT_FALSE(runTask(cache.getBytes(c.url)).has_value());
        EXPECT_FALSE(cache.cachedFile(c.url).has_value());
        if (c.reachesServer) {
            EXPECT_GE(requestCount(server, QUrl(c.url).path()), 1);
        }
    }
    EXPECT_TRUE(entriesIn(cache.folder()).isEmpty());
}

// Entries go after 30 days without use, and beyond the count the least recently used go first;
// a use counts as recent.
TEST_F(NetworkFileCacheTest, AgeAndCountLimitsOnTheClock) {
    test::ScopedManualClock clock;
    NetworkFileCache cache(settings(3));
    QStringList urls;
    for (const char* key : {"a", "b", "c", "d"}) urls.append(server.url(QStringLiteral("/oss/limits/") + key));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(runTask(cache.putFile(urls[i], "bytes", "txt")).has_value());
        clock.clock.advance(60 * 1000);
    }
    ASSERT_TRUE(cache.cachedFile(urls[0]).has_value());  // a is now the most recently used
    clock.clock.advance(60 * 1000);
    ASSERT_TRUE(runTask(cache.putFile(urls[3], "bytes", "txt")).has_value());
    EXPECT_TRUE(cache.cachedFile(urls[0]).has_value());
    EXPECT_FALSE(cache.cachedFile(urls[1]).has_value());
    EXPECT_TRUE(cache.cachedFile(urls[2]).has_value());
    EXPECT_TRUE(cache.cachedFile(urls[3]).has_value());

    clock.clock.advance(30 * kDayMs - 1);
    EXPECT_TRUE(cache.cachedFile(urls[3]).has_value());
    clock.clock.advance(30 * kDayMs + 1);
    EXPECT_FALSE(cache.cachedFile(urls[3]).has_value());

    // An old entry is not served: the address is fetched again.
    const QString url = put("limits/picture.png", test::encodedPicture({2, 2}, Qt::black));
    ASSERT_TRUE(runTask(cache.getFile(url)).has_value());
    clock.clock.advance(31 * kDayMs);
    ASSERT_TRUE(runTask(cache.getFile(url)).has_value());
    EXPECT_EQ(requestCount(server, "/oss/limits/picture.png"), 2);
}

}  // namespace
}  // namespace vontu
