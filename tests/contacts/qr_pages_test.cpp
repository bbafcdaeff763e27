// The QR pages on live widgets: what the cards show, that the saved pictures decode back to what
// they were made of, the saving flag, and the group page against the test server.

#include "contacts/friend_api.h"
#include "contacts/group_qr_page.h"
#include "contacts/invite_code_page.h"
#include "contacts/my_qr_code_page.h"
#include "contacts/qr_code_view.h"
#include "contacts/qr_image_decoder.h"
#include "contacts/qr_link_handler.h"
#include "contacts/qr_page_parts.h"
#include "contacts/qr_texts.h"
#include "groups/group_pages.h"
#include "messaging/ws_service.h"
#include "net/net_fixture.h"
#include "support/session_token.h"
#include "platform/build_settings.h"
#include "shell/app_colors.h"
#include "shell/app_toast.h"
#include "support/view_harness.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

const QVariantMap kAlice{{"id", "10001"},
                         {"username", "alice"},
                         {"displayName", "Alice 爱丽丝"},
                         {"gender", 1},
                         {"bio", "第一行签名\n第二行签名\n第三行签名，很长很长很长很长很长很长很长很长很长很长很长很长"},
                         {"myInviteCode", "ALICE8"}};

QString topNameOf(test::NavigatorHarness& harness) {
    harness.settle();
    Route* route = harness.navigator->currentRoute();
    return route && route->page() ? route->page()->objectName() : QString();
}

template <typename T = QWidget>
T* named(QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisible()) return w;
    return nullptr;
}

class QrPagesTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        WsService::instance().currentUserNotifier().set(std::nullopt);
    }
    void TearDown() override {
        WsService::instance().currentUserNotifier().set(std::nullopt);
        AppToast::hide();
        NetTest::TearDown();
    }
    template <typename Page>
    Page* open(Page* page) {
        harness.navigator->push(AppRoutes::page(page));
        harness.settle();
        return page;
    }
    // Presses 保存到相册 and waits for the file it writes.
    QString saveAndWait(QrCardSaver* saver, QWidget* button) {
        QString written;
        QObject::connect(saver, &QrCardSaver::saved, saver, [&written](const QString& path) { written = path; });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return !written.isEmpty(); }, 20000));
        harness.settle(0);
        return written;
    }
    static std::optional<QString> decoded(const QString& path) { return runTask(QrImageDecoder::decodeFile(path), 30000); }

    test::NavigatorHarness harness{QSize(1200, 900)};
};

// The own card: a spinner until the link's user map arrives, then the card; the saved picture is
// three pixels per logical pixel and decodes to the own invitation text; a second press while
// saving writes nothing more.
TEST_F(QrPagesTest, OwnCardSavesAPictureOfItsCode) {
    auto* page = open(new MyQrCodePage(true));
    EXPECT_EQ(page->card(), nullptr);
    EXPECT_NE(named(page, QStringLiteral("加载中")), nullptr);
    WsService::instance().currentUserNotifier().set(kAlice);
    harness.settle();
    ASSERT_NE(page->card(), nullptr);
    EXPECT_EQ(page->qrCode()->text(), QrTexts::ownCardText("10001"));
    EXPECT_EQ(named(page, QStringLiteral("返回")), nullptr);  // opened in the wide layout
    EXPECT_NE(named(page, QStringLiteral("账号: alice")), nullptr);
    EXPECT_NE(named(page, QStringLiteral("女")), nullptr);
    auto* bio = page->card()->findChild<ElidedText*>(QStringLiteral("bio"));
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(bio->visibleLines().size(), 2);
    EXPECT_TRUE(bio->visibleLines().last().endsWith(QChar(0x2026)));

    QWidget* save = named(page, QStringLiteral("保存到相册"));
    ASSERT_NE(save, nullptr);
    QString written;
    QObject::connect(page->saver(), &QrCardSaver::saved, page, [&written](const QString& path) { written = path; });
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(page->saver()->isSaving());
    EXPECT_FALSE(save->isEnabled());
    runTask(page->saver()->save());  // finds the flag set: returns at once
    ASSERT_TRUE(runUntil([&] { return !written.isEmpty() && !page->saver()->isSaving(); }, 20000));
    EXPECT_TRUE(save->isEnabled());
    const QString downloads = QDir(home.path()).filePath("Downloads");
    EXPECT_EQ(written, downloads + "/vontu_my_qr_" + QString::number(Clock::instance().nowMs()) + ".png");
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files).size(), 1);
    ASSERT_NE(AppToast::current(), nullptr);
    EXPECT_EQ(AppToast::current()->message(), QStringLiteral("已保存到 ") + written);
    const QSize boundary = page->card()->parentWidget()->size();
    EXPECT_EQ(QImageReader(written).size(), boundary * 3);
    EXPECT_EQ(decoded(written), std::optional<QString>(QrTexts::ownCardText("10001")));

    // A user without a bio has no bio line; the card follows a changed map.
    QVariantMap plain = kAlice;
    plain.remove("bio");
    plain["gender"] = 0;
    WsService::instance().currentUserNotifier().set(plain);
    harness.settle();
    EXPECT_EQ(page->card()->findChild<ElidedText*>(QStringLiteral("bio")), nullptr);
    EXPECT_NE(named(page, QStringLiteral("男")), nullptr);
}

// A write that fails says "保存失败" and clears the flag; the narrow page has its back control.
TEST_F(QrPagesTest, FailedWriteSaysSo) {
    WsService::instance().currentUserNotifier().set(kAlice);
    auto* page = open(new MyQrCodePage(false));
    EXPECT_NE(named(page, QStringLiteral("返回")), nullptr);
    // The file's place is taken by a folder.
    const QString downloads = QDir(home.path()).filePath("Downloads");
    QDir().mkpath(downloads + "/vontu_my_qr_" + QString::number(Clock::instance().nowMs()) + ".png");
    QTest::mouseClick(named(page, QStringLiteral("保存到相册")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !page->saver()->isSaving(); }, 20000));
    ASSERT_NE(AppToast::current(), nullptr);
    EXPECT_EQ(AppToast::current()->message(), QStringLiteral("保存失败"));
    EXPECT_TRUE(named(page, QStringLiteral("保存到相册"))->isEnabled());
}

// The invite page: the code (the user id when there is none) and the download address, both
// copied on their controls; its QR code is the current node's base address, else the web base.
TEST_F(QrPagesTest, InviteCodeCardAndCopies) {
    ServerNode node;
    node.id = "n1";
    node.appServerUrl = "http://127.0.0.1:9";
    node.baseUrl = "http://127.0.0.1:9/download";
    NodeService::instance().selectManually(node);
    WsService::instance().currentUserNotifier().set(kAlice);
    auto* page = open(new InviteCodePage);
    ASSERT_NE(page->card(), nullptr);
    EXPECT_EQ(page->card()->findChild<QLabel*>("inviteCode")->text(), QStringLiteral("ALICE8"));
    EXPECT_EQ(page->qrCode()->text(), node.baseUrl);
    struct Copy {
        const char* control;
        QString text;
    } copies[] = {{"复制邀请码", "ALICE8"}, {"复制下载链接", node.baseUrl}};
    for (const Copy& c : copies) {
        QTest::mouseClick(named(page, QString::fromUtf8(c.control)), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text) << c.control;
        ASSERT_NE(AppToast::current(), nullptr);
        EXPECT_EQ(AppToast::current()->message(), QStringLiteral("已复制"));
    }
    const QString written = saveAndWait(page->saver(), named(page, QStringLiteral("保存到相册")));
    EXPECT_TRUE(written.contains("/vontu_invite_"));
    EXPECT_EQ(decoded(written), std::optional<QString>(node.baseUrl));

    NodeService::instance().resetForTests();
    QVariantMap noCode = kAlice;
    noCode.remove("myInviteCode");
    WsService::instance().currentUserNotifier().set(noCode);
    harness.settle();
    EXPECT_EQ(page->card()->findChild<QLabel*>("inviteCode")->text(), QStringLiteral("10001"));
    EXPECT_EQ(page->qrCode()->text(), build::inviteWebBase());
}

class SignedInQrPagesTest : public QrPagesTest {
protected:
    void SetUp() override {
        QrPagesTest::SetUp();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(test::sessionToken(server, "alice", "alice-pass-1"));
    }
    GroupQrPage* openLoaded(const QString& conversationId, const QString& name = QStringLiteral("Vontu 开发群")) {
        auto* page = open(new GroupQrPage(conversationId, name, QString()));
        EXPECT_TRUE(runUntil([&] { return !page->isLoading(); }, 10000));
        harness.settle();
        return page;
    }
    test::DevServerFixture server;
};

// A member's group page shows the card with the server's invitation id; the saved picture
// decodes to the invitation text, and that text, handled as a recognised code, opens the
// invitation page with the same id.
TEST_F(SignedInQrPagesTest, MemberGetsTheCodeThatLeadsBack) {
    auto* page = openLoaded("g_20001", QStringLiteral("第一行群名 第二行群名 第三行群名 很长很长很长很长很长很长很长很长很长"));
    ASSERT_FALSE(page->errorText().has_value()) << page->errorText()->toStdString();
    ASSERT_TRUE(page->encryptedGroupId().has_value());
    const QString id = *page->encryptedGroupId();
    EXPECT_EQ(page->qrCode()->text(), QrTexts::groupInviteText(id));
    EXPECT_EQ(page->qrCode()->finderColor(), AppColors::black());
    auto* name = page->card()->findChild<ElidedText*>("groupName");
    ASSERT_NE(name, nullptr);
    EXPECT_LE(name->visibleLines().size(), 2);
    EXPECT_NE(named(page, QStringLiteral("该二维码7天内有效")), nullptr);

    const QString written = saveAndWait(page->saver(), named(page, QStringLiteral("保存到相册")));
    EXPECT_TRUE(written.contains("/vontu_group_qr_"));
    const std::optional<QString> text = decoded(written);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QrTexts::groupInviteText(id));

    QStringList invitations;
    GroupPages::setInviteDetailsMaker([&invitations](const QString& invitation) {
        invitations.append(invitation);
        return test::makePage("invitation");
    });
    runTask(QrLinkHandler::handle(page, *text));
    GroupPages::setInviteDetailsMaker({});
    EXPECT_EQ(invitations, QStringList{id});
}

// Every answer that gives no usable id ends in the error view, without a save button: the
// server's refusal with its message, a refusal without one, and a success without an id.
TEST_F(SignedInQrPagesTest, FailuresShowTheErrorView) {
    struct Case {
        const char* conversation;
        QJsonObject fault;
        QString error;
    } cases[] = {
        {"g_99999", {}, QStringLiteral("群聊不存在")},
        {"g_20001", {{"status", 200}, {"body", R"({"success":false})"}}, QStringLiteral("生成失败")},
        {"g_20001", {{"status", 200}, {"body", R"({"success":true,"data":{}})"}}, QStringLiteral("生成失败")},
        {"g_20001", {{"status", 200}, {"body", R"([1])"}}, QStringLiteral("未知错误: the answer is not a JSON object")},
    };
    for (const Case& c : cases) {
        if (!c.fault.isEmpty()) {
            QJsonObject fault = c.fault;
            fault.insert("path", "/api/invite/generate-group-qr");
            fault.insert("times", 1);
            server.addFault(fault);
        }
        auto* page = openLoaded(QString::fromLatin1(c.conversation));
        EXPECT_EQ(page->errorText(), std::optional<QString>(c.error)) << c.conversation;
        EXPECT_EQ(page->card(), nullptr);
        EXPECT_EQ(named(page, QStringLiteral("保存到相册")), nullptr);
        EXPECT_NE(named(page, c.error), nullptr) << c.error.toStdString();
        harness.navigator->pop();
        harness.settle();
    }
}

// The saved own card, recognised and handed over, looks the user up on the server and opens the
// own profile.
TEST_F(SignedInQrPagesTest, OwnCardLeadsToTheOwnProfile) {
    QVariantMap alice = kAlice;
    WsService::instance().currentUserNotifier().set(alice);
    auto* page = open(new MyQrCodePage(true));
    const std::optional<QString> text = decoded(saveAndWait(page->saver(), named(page, QStringLiteral("保存到相册"))));
    ASSERT_TRUE(text.has_value());
    QList<QVariantMap> profiles;
    QrLinkHandler::setUserLookup([](QString id) { return FriendApi::instance().getUserInfo(std::move(id)); });
    QrLinkHandler::setProfilePageMaker([&profiles](const QVariantMap& user) {
        profiles.append(user);
        return test::makePage("profile");
    });
    runTask(QrLinkHandler::handle(page, *text));
    QrLinkHandler::setUserLookup({});
    QrLinkHandler::setProfilePageMaker({});
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles.first().value("id").toString(), QStringLiteral("10001"));
    EXPECT_EQ(profiles.first().value("displayName").toString(), QStringLiteral("Alice 爱丽丝"));
    EXPECT_EQ(topNameOf(harness), QStringLiteral("profile"));
}

// An answer that comes after the page closed changes nothing.
TEST_F(SignedInQrPagesTest, AnswerAfterClosingIsDropped) {
    server.addFault({{"path", "/api/invite/generate-group-qr"}, {"delayMs", 300}, {"times", 1}});
    QPointer<GroupQrPage> page = open(new GroupQrPage("g_20001", "群", QString()));
    harness.navigator->pop();
    harness.settle();
    EXPECT_TRUE(runUntil([&] { return page.isNull(); }, 5000));
    test::processEventsFor(600);
    EXPECT_EQ(harness.navigator->currentRoute()->page(), harness.root);
}

}  // namespace
}  // namespace vontu
