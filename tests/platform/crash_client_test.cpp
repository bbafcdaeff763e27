#include "platform/crash_client.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

class Recorder final : public CrashTransport {
public:
    explicit Recorder(std::vector<CrashEvent>* out) : _out(out) {}
    void send(const CrashEvent& e) override { _out->push_back(e); }
    QCoro::Task<> flush() override { co_return; }

private:
    std::vector<CrashEvent>* _out;
};

class CrashClientTest : public ::testing::Test {
protected:
    void SetUp() override { CrashClient::instance().resetForTests(); }
    void TearDown() override { CrashClient::instance().resetForTests(); }
    void start(CrashClientOptions o) {
        CrashClient::instance().setTransport(std::make_unique<Recorder>(&events));
        if (!o.log) o.log = [this](const QString& l) { lines << l; };
        test::runTask(CrashClient::instance().start(std::move(o), {}));
    }
    std::vector<CrashEvent> events;
    QStringList lines;
};

// Addresses: a public key, a host and a project; https, or plain http to this machine only (the
// host parsed as an address, not compared by its first characters).
TEST_F(CrashClientTest, AddressParsing) {
    const struct {
        const char* address;
        const char* store;  // nullptr: refused
    } cases[] = {
        {"https://key@crash.example.com/42", "https://crash.example.com/api/42/store/"},
        {"https://key@crash.example.com:8443/base/42", "https://crash.example.com:8443/base/api/42/store/"},
        {"http://key@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/store/"},
        {"http://key@[::1]:9000/7", "http://[::1]:9000/api/7/store/"},
        {"http://key@crash.example.com/7", nullptr},
        // Looks like a loopback address to a prefix test, but is a name anyone can register.
        {"http://key@127.0.evil.com/7", nullptr},
        {"http://key@127.0.0.1.evil.com/7", nullptr},
        {"https://crash.example.com/7", nullptr},
        {"https://key@crash.example.com/", nullptr},
        {"not an address", nullptr},
    };
    for (const auto& c : cases) {
        QString error;
        const auto e = CrashEndpoint::parse(c.address, &error);
        if (!c.store) {
            EXPECT_FALSE(e.has_value()) << c.address;
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_TRUE(e.has_value()) << c.address << " " << error.toStdString();
        EXPECT_EQ(e->storeUrl.toString(), c.store);
        EXPECT_EQ(e->publicKey, "key");
    }
}

// The trail keeps the newest breadcrumbs up to the limit; the hooks filter breadcrumbs and
// events; every event carries the trail, the scope and the release.
TEST_F(CrashClientTest, TrailScopeAndHooks) {
    CrashClientOptions o;
    o.address = "http://k@127.0.0.1:9/1";
    o.release = "1.0.3+103";
    o.environment = "production";
    o.maxBreadcrumbs = 300;
    o.beforeBreadcrumb = [](CrashBreadcrumb b) -> std::optional<CrashBreadcrumb> {
        if (b.message == "drop") return std::nullopt;
        return b;
    };
    o.beforeSend = [](CrashEvent e) -> std::optional<CrashEvent> {
        if (e.exceptionValue == "drop") return std::nullopt;
        e.tags.insert("seen", "1");
        return e;
    };
    start(o);
    auto& client = CrashClient::instance();
    ASSERT_TRUE(client.isEnabled());
    for (int i = 0; i < 305; ++i) client.addBreadcrumb({QString::number(i), "c", "default", {}, CrashLevel::info, 0});
    client.addBreadcrumb({"drop", "c", "default", {}, CrashLevel::info, 0});
    EXPECT_EQ(client.breadcrumbs().size(), 300u);
    EXPECT_EQ(client.breadcrumbs().front().message, "5");
    client.configureScope([](CrashScope& s) {
        s.setTag("app.release", "1.0.3+103");
        s.setUser(CrashUser{"10001"});
    });
    EXPECT_TRUE(client.captureException("E", "drop", {}).isEmpty());
    const QString id = client.captureException("E", "v", "s", [](CrashScope& s) { s.setTag("local", "yes"); });
    EXPECT_EQ(id.size(), 32);
    ASSERT_EQ(events.size(), 1u);
    const QJsonObject json = events[0].toJson();
    EXPECT_EQ(json.value("release").toString(), "1.0.3+103");
    EXPECT_EQ(json.value("user").toObject().value("id").toString(), "10001");
    EXPECT_EQ(json.value("tags").toObject().value("local").toString(), "yes");
    EXPECT_EQ(json.value("tags").toObject().value("seen").toString(), "1");
    EXPECT_EQ(json.value("breadcrumbs").toArray().size(), 300);
    // The event's own scope does not stay in the client's scope.
    EXPECT_FALSE(client.scope().tags().contains("local"));
}

// A sample rate of 0 sends nothing; no address means disabled.
TEST_F(CrashClientTest, SamplingAndDisabled) {
    CrashClientOptions o;
    o.address = "http://k@127.0.0.1:9/1";
    o.sampleRate = 0.0;
    start(o);
    EXPECT_TRUE(CrashClient::instance().captureException("E", "v", {}).isEmpty());
    EXPECT_TRUE(events.empty());

    CrashClient::instance().resetForTests();
    start(CrashClientOptions{});
    EXPECT_FALSE(CrashClient::instance().isEnabled());
    CrashClient::instance().addBreadcrumb({});
    EXPECT_TRUE(CrashClient::instance().breadcrumbs().empty());
}

// Whatever escapes the app runner is reported and does not escape the client.
TEST_F(CrashClientTest, AppRunnerFailureIsCaptured) {
    CrashClientOptions o;
    o.address = "http://k@127.0.0.1:9/1";
    CrashClient::instance().setTransport(std::make_unique<Recorder>(&events));
    test::runTask(CrashClient::instance().start(o, []() -> QCoro::Task<> {
        throw std::runtime_error("runner broke");
        co_return;
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].exceptionValue, "runner broke");
}

}  // namespace
}  // namespace vontu
