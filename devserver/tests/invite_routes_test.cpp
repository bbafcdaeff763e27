// The group invitations of the test server: only members get an invitation id for a group's QR
// code, every id is new, and it is kept with its group for 7 days.

#include "support/dev_server_fixture.h"

#include <QDateTime>
#include <QDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

using vontu::test::DevServerFixture;
using vontu::test::HttpResponse;

// Signs the seed account in and sends one JSON request with its session.
class SignedIn {
public:
    SignedIn(DevServerFixture& server, const char* username, const char* password) : _server(server) {
        const QJsonObject credentials{{"username", username}, {"password", password}, {"clientVersion", "1.0.3+103"}};
        const HttpResponse reply = vontu::test::httpRequest(
            "POST", server.url("/api/auth/login"), QJsonDocument(credentials).toJson(), {{"Content-Type", "application/json"}});
        _token = reply.json().value("token").toString().toUtf8();
    }
    HttpResponse post(const QString& path, const QByteArray& body) const {
        return vontu::test::httpRequest("POST", _server.url(path), body,
                                        {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + _token}});
    }
    bool valid() const { return !_token.isEmpty(); }

private:
    DevServerFixture& _server;
    QByteArray _token;
};

const QString kGenerate = QStringLiteral("/api/invite/generate-group-qr");

QByteArray bodyFor(const QString& conversationId) {
    return QJsonDocument(QJsonObject{{"conversationId", conversationId}}).toJson(QJsonDocument::Compact);
}

// A member gets a fresh opaque id each time, stored with the group and an expiry 7 days on.
TEST(InviteRoutes, MembersGetAStoredInvitationId) {
    DevServerFixture server;
    SignedIn bob(server, "bob", "bob-pass-2");
    ASSERT_TRUE(bob.valid());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const HttpResponse first = bob.post(kGenerate, bodyFor("g_20001"));
    const HttpResponse second = bob.post(kGenerate, bodyFor("g_20001"));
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
    SignedIn carol(server, "carol", "carol-pass-3");
    ASSERT_TRUE(carol.valid());
    struct Case {
        QByteArray body;
        int status;
        const char* code;
    } cases[] = {
        {bodyFor("g_20001"), 403, "not_a_member"},
        {bodyFor("g_99999"), 404, "no_group"},
        {bodyFor("d_10001_10003"), 400, "not_a_group"},
        {R"({"conversationId": 20001})", 400, "missing_conversation"},
        {"[]", 400, "bad_request"},
    };
    for (const Case& c : cases) {
        const HttpResponse reply = carol.post(kGenerate, c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.toStdString();
        EXPECT_EQ(reply.json().value("code").toString(), QString::fromLatin1(c.code));
        EXPECT_FALSE(reply.json().value("message").toString().isEmpty());
        EXPECT_FALSE(reply.json().value("data").toObject().contains("encryptedGroupId"));
    }
    // Without a session nobody gets anything.
    const HttpResponse anonymous = vontu::test::httpRequest("POST", server.url(kGenerate), bodyFor("g_20001"),
                                                            {{"Content-Type", "application/json"}});
    EXPECT_EQ(anonymous.status, 401);
}

}  // namespace
