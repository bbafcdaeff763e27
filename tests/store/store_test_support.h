#pragma once

// Shared set-up of the store tests: a LocalDatabase on a temporary folder and a second, plain
// connection for looking at (or preparing) the file behind the store's back.

#include "store/database.h"
#include "store/local_database.h"
#include "store/sql_connection.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace vontu::test {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 5000});
        runTask(store->openForUser(QStringLiteral("10001")));
    }
    void TearDown() override {
        if (store && store->hasOpenDatabase()) runTask(closeStore());
        store.reset();
    }

    QCoro::Task<> closeStore() {
        auto db = co_await store->database();
        co_await db->close();
    }

    QString filePath(const QString& user = QStringLiteral("10001")) const {
        return QDir(dir.path()).filePath(QStringLiteral("vontu_%1_v2.db").arg(user));
    }

    // A second connection to the user's file (synchronous, on the test thread).
    std::unique_ptr<SqlConnection> peek(const QString& user = QStringLiteral("10001")) const {
        return SqlConnection::open(filePath(user));
    }

    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;
};

// Closes the file a LocalDatabase holds (the end of a test that made its own LocalDatabase).
inline QCoro::Task<> closeDatabaseTask(LocalDatabase& db) {
    co_await (co_await db.database())->close();
}
inline void closeDatabase(LocalDatabase& db) {
    runTask(closeDatabaseTask(db));
}

inline QVariantMap row(std::initializer_list<std::pair<QString, QVariant>> values) {
    QVariantMap m;
    for (const auto& [k, v] : values) m.insert(k, v);
    return m;
}

// Runs a SQL script file on a new file at path.
inline void writeFixture(const QString& scriptPath, const QString& dbPath) {
    QFile script(scriptPath);
    ASSERT_TRUE(script.open(QIODevice::ReadOnly)) << scriptPath.toStdString();
    auto c = SqlConnection::open(dbPath);
    c->exec(script.readAll());
}

}  // namespace vontu::test
