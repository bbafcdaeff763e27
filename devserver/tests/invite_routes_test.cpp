// The group invitations of the test server: only members get an invitation id for a group's QR
// code, every id is new, and it is kept with its group for 7 days.

#include "server_test_support.h"

#include <QDateTime>
#include <QDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

using devserver::test::apiCall;
using devserver::test::tokenOf;
using vontu::test::DevServerFixture;
using vontu::test::HttpResponse;

const QString kGenerate = QStringLiteral("/api/invite/generate-group-qr");

QJsonObject bodyFor(const QJsonValue& conversationId) {
    return {{"conversationId", conversationId}};
}

// A member gets a fresh opaque id each time, stored with the group and an expiry 7 days on.
TEST(InviteRoutes, MembersGetAStoredInvitationId) {
    DevServerFixture server;
    const QString bob = tokenOf(server, "bob", "bob-pass-2");
    ASSERT_FALSE(bob.isEmpty());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const HttpResponse first = apiCall(server, "POST", kGenerate, bob, bodyFor("g_20001"));
    const HttpResponse second = apiCall(server, "POST", kGenerate, bob, bodyFor("g_20001"));
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    const QJsonObject data = first.json().value("data").toObject();
    EXPECT_TRUE(first.json().value("success").toBool());
    const QString id = data.value("encryptedGroupId").toString();
    EXPECT_GE(id.size(), 16);
    // The id does not give the group away.
    EXPECT_FALSE(id.contains("20001"));
    EXPECT_NE(second.json().value("data").toObject().value("encryptedGroupId").toString(), id);
    const qint64 expires = static_cast<qint64>(data.value("expiresAt").toDouble());
    EXPECT_GE(expires - before, 7LL * 24 * 3600 * 1000);
    EXPECT_LE(expires - before, 7LL * 24 * 3600 * 1000 + 60000);

    // Kept across a restart, with its group and its expiry.
    server.restart();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QDir(server.dataDir()).filePath("devserver.db").toUtf8().constData(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_id, expires_at FROM group_invites WHERE id = ?", -1, &stmt, nullptr),
              SQLITE_OK);
    const QByteArray key = id.toUtf8();
    sqlite3_bind_text(stmt, 1, key.constData(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "20001");
    EXPECT_EQ(sqlite3_column_int64(stmt, 1), expires);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// Whoever is not a member of an existing group gets a 4xx with a message and a code, and no id.
TEST(InviteRoutes, OthersAreRefused) {
    DevServerFixture server;
    const QString carol = tokenOf(server, "carol", "carol-pass-3");
    ASSERT_FALSE(carol.isEmpty());
    struct Case {
        QJsonObject body;
        int status;
        const char* code;
    } cases[] = {
        {bodyFor("g_20001"), 403, "not_a_member"},
        {bodyFor("g_99999"), 404, "no_group"},
        {bodyFor("d_10001_10003"), 400, "not_a_group"},
        {bodyFor(20001), 400, "missing_conversation"},
        {{}, 400, "bad_request"},
    };
    for (const Case& c : cases) {
        const HttpResponse reply = apiCall(server, "POST", kGenerate, carol, c.body);
        EXPECT_EQ(reply.status, c.status) << c.code;
        EXPECT_EQ(reply.json().value("code").toString(), QString::fromLatin1(c.code));
        EXPECT_FALSE(reply.json().value("message").toString().isEmpty());
        EXPECT_FALSE(reply.json().value("data").toObject().contains("encryptedGroupId"));
    }
    // Without a session nobody gets anything.
    EXPECT_EQ(apiCall(server, "POST", kGenerate, QString(), bodyFor("g_20001")).status, 401);
}

}  // namespace
