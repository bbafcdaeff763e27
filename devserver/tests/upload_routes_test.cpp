/*
 * Checks direct uploads in two steps: a signed-in user asks for a presigned address, then the
 * bytes are sent to that address with a plain PUT that carries no token. The signature in the
 * address and the Content-Type header decide whether the PUT is accepted, and the stored object is
 * read back from the file address given with it. Refusals of the first step are read from the JSON
 * body.
 */
#include "support/dev_server_fixture.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using vontu::test::DevServerFixture;
using vontu::test::httpGet;
using vontu::test::httpRequest;

// Returns an empty string when the login gives no token, so callers that need one assert on it.
QString loginToken(DevServerFixture& server) {
    const QJsonObject body{{"username", "alice"}, {"password", "alice-pass-1"}, {"deviceId", "d"}};
    return httpRequest("POST", server.url("/api/auth/login"), QJsonDocument(body).toJson()).json().value("token").toString();
}

// The query is handed over already percent-encoded and set apart from the path. Only the JSON body
// is returned, so callers judge by its fields and not by the HTTP status.
QJsonObject presign(DevServerFixture& server, const QString& token, const QJsonObject& body, const QString& query = {}) {
    QUrl url(server.url("/api/upload/direct/presign"));
    url.setQuery(query);
    return httpRequest("POST", url, QJsonDocument(body).toJson(), {{"Authorization", "Bearer " + token.toUtf8()},
                                                                    {"Content-Type", "application/json"}})
        .json();
}

// A signed-in user gets a PUT address for a new object under its category and user; the object
// is stored only with the signed content type, an intact signature and a body as long as it says.
TEST(UploadRoutes, SignedPutStoresObject) {
    DevServerFixture server;
    const QString token = loginToken(server);
    ASSERT_FALSE(token.isEmpty());
    const QJsonObject body{{"extension", "gz"}, {"category", "debug_log"}, {"contentType", "application/gzip"}};
    // The request id decodes to r/1 and shows up in the key as r_1, so its slash cannot add a path
    // level.
    const QJsonObject data = presign(server, token, body, "requestId=r%2F1").value("data").toObject();
    const QString putUrl = data.value("putUrl").toString();
    const QString key = data.value("objectKey").toString();
    EXPECT_TRUE(key.startsWith("debug_log/10001/")) << key.toStdString();
    EXPECT_TRUE(key.endsWith(".tar.gz"));
    EXPECT_TRUE(key.contains("/r_1_"));
    EXPECT_EQ(data.value("fileUrl").toString(), server.url("/oss/" + key));

    const QByteArray bytes = "archive bytes";
    struct Case {
        const char* name;
        QString url;
        QByteArray type;
        int status;
    };
    QUrl tampered(putUrl);
    QUrlQuery q(tampered);
    // The old signature is removed before the zeros are added; otherwise the address would carry
    // two sig items. All other parameters stay as signed.
    q.removeQueryItem("sig");
    q.addQueryItem("sig", QString(64, '0'));
    tampered.setQuery(q);
    // The order matters: the refused cases run first, and the 200 after them shows they stored
    // nothing, because a key that already holds an object answers 409, as the last case does.
    const Case cases[] = {
        {"no signature", server.url("/upload/put/" + key), "application/gzip", 403},
        {"wrong signature", tampered.toString(), "application/gzip", 403},
        {"other type", putUrl, "text/plain", 403},
        {"signed", putUrl, "application/gzip", 200},
        {"again", putUrl, "application/gzip", 409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(httpRequest("PUT", QUrl(c.url), bytes, {{"Content-Type", c.type}}).status, c.status);
    }
    const auto stored = httpGet(QUrl(data.value("fileUrl").toString()));
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, bytes);
}

// Without a login there is no address; a category or type outside the rules is refused.
TEST(UploadRoutes, PresignRefusals) {
    DevServerFixture server;
    const QString token = loginToken(server);
    // The default of true makes a reply without a success field fail the check, so the refusal has
    // to be explicit.
    EXPECT_EQ(presign(server, "not-a-token", {{"extension", "gz"}, {"category", "debug_log"}, {"contentType", "application/gzip"}})
                  .value("success").toBool(true),
              false);
    // The category becomes the first part of the object key, so one with path steps must not get
    // an address.
    EXPECT_EQ(presign(server, token, {{"extension", "gz"}, {"category", "../x"}, {"contentType", "application/gzip"}})
                  .value("message").toString(),
              QStringLiteral("无效的上传类型"));
    // Category and content type are acceptable here, which leaves the slash in the extension as
    // the reason for the refusal.
    EXPECT_EQ(presign(server, token, {{"extension", "g/z"}, {"category", "file"}, {"contentType", "application/gzip"}})
                  .value("message").toString(),
              QStringLiteral("无效的文件扩展名"));
}

}  // namespace
