/*
 * Posts messages that quote others and checks both what the server stores and what it hands back.
 * One test goes through the HTTP control route, naming the sender in the body, and reads the
 * stored row straight from the database. The other sends over the link and reads the quote from
 * the acknowledgement. Both first have alice post a message, because its id is what the later
 * messages quote.
 */
#include "raw_link_client.h"
#include "server_test_support.h"

#include "dev_db.h"
#include "dev_server.h"
#include "support/seed_ids.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using devserver::test::jsonBytes;
using devserver::test::Signed;
using vontu::test::DevServerFixture;
using vontu::test::httpRequest;

using vontu::test::kDirect;
using vontu::test::kGroup;

// Carries no token: the sender is taken from the body, so a test can post for a user who never
// signs in, as it does here for 10002.
vontu::test::HttpResponse postControl(DevServerFixture& server, const QJsonObject& body) {
    return httpRequest(QStringLiteral("POST"), QUrl(server.url(QStringLiteral("/__test/messages/post"))), jsonBytes(body),
                       {{"Content-Type", "application/json"}});
}

// The control posts a composed message as its sender would: type, quote and mentions, each
// checked as over the link.
TEST(ComposedPost, TypeQuoteAndMentions) {
    DevServerFixture server;
    Signed alice(server, "alice", "alice-pass-1");
    const QString quoted = alice.post(kDirect, QStringLiteral("the original"), QStringLiteral("q-1"));
    ASSERT_FALSE(quoted.isEmpty());

    const auto reply = postControl(server, {{"senderId", "10002"},
                                            {"conversationIds", QJsonArray{kDirect}},
                                            {"contentType", 17},
                                            {"content", "**bold** <b>x</b>"},
                                            {"replyToMessageId", quoted},
                                            {"mentions", QJsonArray{"10001"}}});
    ASSERT_EQ(reply.status, 200);
    const QJsonArray ids = reply.json().value("data").toObject().value("messageIds").toArray();
    ASSERT_EQ(ids.size(), 1);
    // Reads the table and not the reply, so the checks below cover what was kept, with the markup
    // in the content unchanged.
    const auto rows = server.server().context().db->query(
        QStringLiteral("SELECT content, content_type, reply_to_message_id, mentions FROM messages WHERE id = ?"), {ids.at(0).toString()});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value("content").toString(), QStringLiteral("**bold** <b>x</b>"));
    EXPECT_EQ(rows.first().value("content_type").toInt(), 17);
    EXPECT_EQ(rows.first().value("reply_to_message_id").toString(), quoted);
    EXPECT_TRUE(rows.first().value("mentions").toString().contains(QStringLiteral("10001")));

    // Each entry lists only the fields that differ from a post by 10002 to the direct
    // conversation.
    const struct {
        const char* name;
        QJsonObject fields;
        int status;
    } refusals[] = {
        {"content not a text", {{"content", 5}}, 400},
        {"unknown type", {{"content", "x"}, {"contentType", 42}}, 400},
        {"fractional type", {{"content", "x"}, {"contentType", 1.5}}, 400},
        {"quote of another conversation", {{"content", "x"}, {"replyToMessageId", quoted}, {"conversationIds", QJsonArray{kGroup}}}, 400},
        {"quote unknown", {{"content", "x"}, {"replyToMessageId", "nope"}}, 400},
        {"mentions not a list", {{"content", "x"}, {"mentions", "10001"}}, 400},
        {"sender not a member", {{"content", "x"}, {"senderId", "10003"}}, 403},
    };
    for (const auto& c : refusals) {
        QJsonObject body{{"senderId", "10002"}, {"conversationIds", QJsonArray{kDirect}}};
        // insert() replaces a value already under the key, so the group quote swaps kDirect for
        // kGroup and the last case swaps 10002 for 10003, while the other cases keep both
        // defaults.
        for (auto it = c.fields.begin(); it != c.fields.end(); ++it) body.insert(it.key(), it.value());
        const auto answer = postControl(server, body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_TRUE(answer.json().contains("message")) << c.name;
    }
}

// A quote keeps its sender once the original is recalled, but no longer hands out its content.
TEST(ComposedPost, RecalledQuoteComesWithoutContent) {
    DevServerFixture server;
    Signed alice(server, "alice", "alice-pass-1");
    const QString quoted = alice.post(kDirect, QStringLiteral("secret plan"), QStringLiteral("q-2"));
    ASSERT_FALSE(quoted.isEmpty());
    // The same frame goes out before and after the recall, so a difference between the two quotes
    // comes from the recall and not from the request.
    const QJsonObject frame{{"type", "chat_message"}, {"conversationId", kDirect}, {"content", "about that"},
                            {"contentType", 0}, {"clientMessageId", "r-1"}, {"replyToMessageId", quoted}};
    QJsonObject quote = alice.ask(frame, {"message_sent_ack"}).value("data").toObject().value("replyTo").toObject();
    EXPECT_EQ(quote.value("content").toString(), QStringLiteral("secret plan"));

    // Either answer ends the wait; that the recall took hold shows below, when the quote has lost
    // its content.
    alice.ask({{"type", "message_recall"}, {"messageId", quoted}}, {"message_recalled", "error"});
    quote = alice.ask(frame, {"message_sent_ack"}).value("data").toObject().value("replyTo").toObject();
    EXPECT_EQ(quote.value("messageId").toString(), quoted);
    EXPECT_EQ(quote.value("senderId").toString(), QStringLiteral("10001"));
    // The key itself must be gone: a content that is present but empty would fail here.
    EXPECT_FALSE(quote.contains("content"));
}

}  // namespace
