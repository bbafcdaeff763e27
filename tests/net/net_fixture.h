/*
 * Provides the common ground for tests that use the network singletons: setup, teardown, and
 * queries on the event log and on the requests a test server recorded. The singletons live as long
 * as the process, so they are reset both before and after each test.
 */
#pragma once

#include "accounts/secure_storage.h"
#include "diagnostics/app_event_log.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "net/api_client.h"
#include "net/node_service.h"
#include "platform/crash_client.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vontu::test {

// A fresh HOME, an in-memory credential store and fresh network singletons per test.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        resetAll();
    }
    void TearDown() override {
        // Work still queued gets 50 ms to finish, then the preferences are written, and only then
        // are the singletons reset.
        processEventsFor(50);
        runTask(Preferences::instance().flush());
        resetAll();
        SecretStore::setInstance(nullptr);
        // Environment variables outlive a test, so the next one would otherwise inherit these
        // addresses.
        qunsetenv("VONTU_CRASH_REPORT_ADDRESS");
        qunsetenv("VONTU_NODE_CONFIG_URL");
    }
    static void resetAll() {
        FileSink::instance().resetForTests();
        ImLogger::instance().resetForTests();
        AppEventLog::instance().resetForTests();
        ApiClient::instance().resetForTests();
        NodeService::instance().resetForTests();
        CrashReporter::resetForTests();
        CrashClient::instance().resetForTests();
    }
    static bool logged(const QString& line) {
        for (const auto& e : AppEventLog::instance().entries())
            if (e.text == line) return true;
        return false;
    }
    // For lines that end in changing text, such as the reason for a failed download.
    static bool loggedStart(const QString& start) {
        for (const auto& e : AppEventLog::instance().entries())
            if (e.text.startsWith(start)) return true;
        return false;
    }
    // Requests the server saw on paths starting with prefix.
    static QJsonArray requestsTo(DevServerFixture& server, const QString& prefix) {
        QJsonArray out;
        for (const auto& r : server.recordedRequests())
            if (r.toObject().value("path").toString().startsWith(prefix)) out.append(r);
        return out;
    }

    // As a member it exists before SetUp and until after TearDown, so the final flush still finds
    // this home.
    TempHome home;
};

}  // namespace vontu::test
