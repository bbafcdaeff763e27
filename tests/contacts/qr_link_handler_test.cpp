// What a recognised QR text opens, on live widgets: the profile of an invited user (or the
// lookup's failure as a toast), the group's invitation page, the web page, the 扫码结果 dialog,
// and nothing once the page that asked has gone.

#include "contacts/qr_link_handler.h"
#include "groups/group_pages.h"
#include "shell/app_toast.h"
#include "shell/external_links.h"
#include "shell/navigator.h"
#include "support/view_harness.h"
#include "shell/web_view_page.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

// A profile page stand-in: shows which user it was made for.
QWidget* profileProbe(const QVariantMap& user) {
    auto* page = new QLabel(user.value("displayName").toString());
    page->setObjectName(QStringLiteral("profile:") + user.value("id").toString());
    return page;
}

class QrLinkHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QrLinkHandler::setProfilePageMaker(&profileProbe);
        QrLinkHandler::setUserLookup([this](QString id) -> QCoro::Task<QVariantMap> {
            lookedUp.append(id);
            const Completion<> gate = release;
            co_await gate;
            if (id == QLatin1String("10002"))
                co_return QVariantMap{{"success", true}, {"data", QVariantMap{{"id", "10002"}, {"displayName", "Bob 鲍勃"}}}};
            if (id == QLatin1String("gone")) co_return QVariantMap{{"success", false}};
            co_return QVariantMap{{"success", false}, {"message", "用户不存在或已注销"}};
        });
        GroupPages::setInviteDetailsMaker([this](const QString& id) {
            invitations.append(id);
            return test::makePage(QStringLiteral("invite:") + id);
        });
        setExternalUrlOpenerForTests([this](const QUrl& url) {
            opened.append(url.toString());
            return true;
        });
        view = test::makePage(QStringLiteral("viewer"));
        harness.navigator->push(AppRoutes::page(view));
        harness.settle();
    }
    void TearDown() override {
        QrLinkHandler::setProfilePageMaker({});
        QrLinkHandler::setUserLookup({});
        GroupPages::setInviteDetailsMaker({});
        setExternalUrlOpenerForTests({});
        AppToast::hide();
    }
    QString topName() {
        harness.settle();
        Route* route = harness.navigator->currentRoute();
        return route && route->page() ? route->page()->objectName() : QString();
    }
    void handle(const QString& text) {
        runTask(QrLinkHandler::handle(view, text));
        harness.settle();
    }

    test::NavigatorHarness harness;
    QPointer<QWidget> view;
    // Lookups answer once this is complete; complete from the start unless a test holds it.
    Completion<> release = [] {
        Completion<> done;
        done.complete();
        return done;
    }();
    QStringList lookedUp;
    QStringList invitations;
    QStringList opened;
};

// Invitations open their pages on the viewer's navigator; the lookup asks for the whole capture.
TEST_F(QrLinkHandlerTest, InvitationsOpenTheirPages) {
    handle(QStringLiteral("https://vontu.example/invite?=10002"));
    EXPECT_EQ(lookedUp, QStringList{"10002"});
    EXPECT_EQ(topName(), QStringLiteral("profile:10002"));

    harness.navigator->pop();
    handle(QStringLiteral("vontu://invitegroup?=a1b2&from=qr"));
    EXPECT_EQ(invitations, QStringList{"a1b2&from=qr"});
    EXPECT_EQ(topName(), QStringLiteral("invite:a1b2&from=qr"));

    // Without the groups' page nothing opens.
    harness.navigator->pop();
    GroupPages::setInviteDetailsMaker({});
    handle(QStringLiteral("https://vontu.example/invitegroup?=zz"));
    EXPECT_EQ(topName(), QStringLiteral("viewer"));
}

// A failed lookup is an error toast with the server's message, else "用户不存在"; nothing opens.
TEST_F(QrLinkHandlerTest, FailedLookupsToast) {
    struct Case {
        QString text;
        QString toast;
    } cases[] = {
        {"vontu://invite?=10009 hello", "用户不存在或已注销"},
        {"https://x.example/invite?=gone", "用户不存在"},
    };
    for (const Case& c : cases) {
        handle(c.text);
        ASSERT_NE(AppToast::current(), nullptr) << c.text.toStdString();
        EXPECT_EQ(AppToast::current()->message(), c.toast);
        EXPECT_EQ(AppToast::current()->type(), AppToastType::error);
        EXPECT_EQ(topName(), QStringLiteral("viewer"));
        AppToast::hide();
    }
    EXPECT_EQ(lookedUp, (QStringList{"10009 hello", "gone"}));
}

// Other web addresses open the web page titled by the host, which hands the whole text to the
// browser; a capitalised scheme is a web page too.
TEST_F(QrLinkHandlerTest, WebAddressesOpenTheWebPage) {
    handle(QStringLiteral("HTTPS://News.example/invite?=10002"));
    auto* page = qobject_cast<WebViewPage*>(harness.navigator->currentRoute()->page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), QStringLiteral("news.example"));
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("正在跳转外部浏览器..."));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(lookedUp.isEmpty());
}

// Anything else shows 扫码结果 with the whole text, selectable; 关闭 closes it, and so does a tap
// beside it.
TEST_F(QrLinkHandlerTest, OtherTextsShowTheResultDialog) {
    for (const QString& text : {QStringLiteral("vontu://invite?="), QStringLiteral("第一行\n<b>第二行</b>")}) {
        handle(text);
        auto* dialog = harness.window.findChild<QrResultDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->text(), text);
        QLabel* body = nullptr;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text() == text) body = label;
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->textFormat(), Qt::PlainText);
        EXPECT_TRUE(body->textInteractionFlags() & Qt::TextSelectableByMouse);
        QPushButton* close = nullptr;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("关闭")) close = b;
        ASSERT_NE(close, nullptr);
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(close);
        ASSERT_NE(access, nullptr);
        // The press is a button's animated click: it lands a moment later.
        access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(test::runUntil([&] {
            harness.settle(50);
            return harness.window.findChild<QrResultDialog*>() == nullptr;
        }, 5000));
    }
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(lookedUp.isEmpty());
}

// A viewer closed while the lookup runs gets no page and no toast.
TEST_F(QrLinkHandlerTest, NothingAfterTheViewerClosed) {
    release = Completion<>();
    auto task = QrLinkHandler::handle(view, QStringLiteral("vontu://invite?=10002"));
    harness.navigator->pop();
    harness.settle();
    ASSERT_TRUE(view.isNull());
    release.complete();
    runTask(std::move(task));
    harness.settle();
    EXPECT_EQ(topName(), QStringLiteral("root"));
    EXPECT_EQ(AppToast::current(), nullptr);
    EXPECT_EQ(lookedUp, QStringList{"10002"});
}

}  // namespace
}  // namespace vontu
