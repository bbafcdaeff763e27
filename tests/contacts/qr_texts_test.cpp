// The grammar of QR texts and links: what each of the two dispatchers makes of a text.

#include "contacts/qr_texts.h"
#include "platform/build_settings.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using QrKind = QrTextTarget::Kind;
using LinkKind = DeepLinkTarget::Kind;

std::string show(const QString& text) {
    return text.toStdString();
}

// One row per text: what a recognised QR code opens, and what the same text does as a link.
TEST(QrTexts, BothDispatchersOverTheGrammar) {
    struct Case {
        QString text;
        QrKind qr;
        QString qrValue;
        LinkKind link;
        QString linkValue;
    } cases[] = {
        // A group web link is a group invitation, never a user invitation.
        {"https://h.example/invitegroup?=G1", QrKind::groupInvite, "G1", LinkKind::groupInvite, "G1"},
        {"vontu://invitegroup?=abc", QrKind::groupInvite, "abc", LinkKind::groupInvite, "abc"},
        {"vontu://invite?=10002", QrKind::userInvite, "10002", LinkKind::userInvite, "10002"},
        // Any host; the capture runs to the end of the line: trailing words and further
        // parameters belong to the id, the next line does not.
        {"看看 https://elsewhere.example/x/invite?=10002 加我", QrKind::userInvite, "10002 加我", LinkKind::userInvite,
         "10002 加我"},
        {"https://x.example/invite?=10002&from=qr", QrKind::userInvite, "10002&from=qr", LinkKind::userInvite,
         "10002&from=qr"},
        {"https://x.example/invite?=10002\nnext line", QrKind::userInvite, "10002", LinkKind::userInvite, "10002"},
        {"http://x.example/invite?=7", QrKind::userInvite, "7", LinkKind::userInvite, "7"},
        // The patterns are case-sensitive: a capitalised scheme is a web page titled by its host.
        {"HTTPS://X.example/invite?=10002", QrKind::webPage, "x.example", LinkKind::none, ""},
        {"https://news.example/today?id=3", QrKind::webPage, "news.example", LinkKind::none, ""},
        // Nothing after "?=": no invitation.
        {"vontu://invite?=", QrKind::resultDialog, "", LinkKind::none, ""},
        {"vontu://settings", QrKind::resultDialog, "", LinkKind::none, ""},
        {"hello", QrKind::resultDialog, "", LinkKind::none, ""},
        {"", QrKind::resultDialog, "", LinkKind::none, ""},
        // Each dispatcher keeps its order: QR texts try the web form first, links the app scheme.
        {"vontu://invite?=2 https://a.example/invite?=1", QrKind::userInvite, "1", LinkKind::userInvite,
         "2 https://a.example/invite?=1"},
        // The web form's host part is greedy: the last "/invite?=" of the line counts.
        {"https://a.example/invite?=1 vontu://invite?=2", QrKind::userInvite, "2", LinkKind::userInvite, "2"},
        // A user invitation wins over a group invitation in the same text.
        {"vontu://invitegroup?=g vontu://invite?=u", QrKind::userInvite, "u", LinkKind::userInvite, "u"},
    };
    for (const Case& c : cases) {
        const QrTextTarget qr = classifyQrText(c.text);
        EXPECT_EQ(qr.kind, c.qr) << show(c.text);
        EXPECT_EQ(qr.value, c.qrValue) << show(c.text);
        const DeepLinkTarget link = classifyDeepLink(c.text);
        EXPECT_EQ(link.kind, c.link) << show(c.text);
        EXPECT_EQ(link.value, c.linkValue) << show(c.text);
    }
}

// Our own codes lead back to what they were made for, whatever the web base is.
TEST(QrTexts, OwnTextsRoundTrip) {
    for (const char* base : {"", "http://127.0.0.1:8080", "https://invite.example/"}) {
        qputenv("VONTU_INVITE_WEB_BASE", base);
        const QString web = build::inviteWebBase();
        EXPECT_FALSE(web.endsWith('/')) << base;
        EXPECT_EQ(QrTexts::ownCardText("10001"), web + "/invite?=10001");
        const QrTextTarget user = classifyQrText(QrTexts::ownCardText("10001"));
        EXPECT_EQ(user.kind, QrKind::userInvite);
        EXPECT_EQ(user.value, "10001");
        const QrTextTarget group = classifyQrText(QrTexts::groupInviteText("a1b2"));
        EXPECT_EQ(group.kind, QrKind::groupInvite);
        EXPECT_EQ(group.value, "a1b2");
    }
    qunsetenv("VONTU_INVITE_WEB_BASE");
    EXPECT_EQ(build::inviteWebBase(), build::webHost());
}

}  // namespace
}  // namespace vontu
