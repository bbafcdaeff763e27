/*
 * Drives shared widgets the way a user or the app would and reads back their state, then checks
 * the font families that text is drawn with. Where loading or time matters, a test puts in its own
 * source: a coroutine as image loader, or a clock moved by hand. The image loader is shared by the
 * whole class, so the avatar test clears it at its end. The title bar test works inside a
 * navigator harness and settles it after each push, dialog or click before looking at the result.
 * The font tests depend on the fonts installed on the machine.
 */
#include "shell/app_avatar.h"
#include "shell/app_navigator.h"
#include "shell/app_text_field.h"
#include "shell/app_text_styles.h"
#include "shell/page_title_bar.h"
#include "support/print_qt.h"
#include "shell/staggered_entrance.h"
#include "support/run_task.h"
#include "support/view_harness.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::makePage;
using test::NavigatorHarness;

// A picture is fetched only for web addresses; a failed or missing picture shows the initials.
TEST(AppAvatar, ShowsPictureOnlyWhenItLoads) {
    struct Case {
        const char* address;
        bool loaderSucceeds;
        AppAvatar::Showing expected;
        // Kept apart from the expected state because a failed load and a refused address both end
        // in initials. Only this tells whether the loader was asked.
        bool fetched;
    };
    const Case cases[] = {
        {"https://cdn.example/a.png", true, AppAvatar::Showing::image, true},
        {"https://cdn.example/broken.png", false, AppAvatar::Showing::initials, true},
        {"/home/alice/a.png", true, AppAvatar::Showing::initials, false},
        {"file:///tmp/a.png", true, AppAvatar::Showing::initials, false},
        {"", true, AppAvatar::Showing::initials, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        QStringList fetched;
        const bool succeed = c.loaderSucceeds;
        // The address is taken by value, so the coroutine keeps its own copy. It is recorded
        // before the success check, so that a failed load still counts as fetched.
        AppAvatar::setImageLoader([&fetched, succeed](QString address, int) -> QCoro::Task<std::optional<QImage>> {
            fetched.append(address);
            if (!succeed) co_return std::nullopt;
            QImage image(8, 8, QImage::Format_ARGB32);
            image.fill(Qt::red);
            co_return image;
        });
        AppAvatar avatar(QStringLiteral("alice"), QString::fromLatin1(c.address), 40);
        // The loader's answer may arrive only after events have run, so the checks wait for the
        // loading state to end.
        test::runUntil([&] { return avatar.showing() != AppAvatar::Showing::loading; }, 2000);
        EXPECT_EQ(avatar.showing(), c.expected);
        EXPECT_EQ(!fetched.isEmpty(), c.fetched);
        EXPECT_EQ(avatar.size(), QSize(40, 40));
    }
    // The last loader still refers to a list that went out of scope with the loop, so it must be
    // gone before another avatar asks for a picture.
    AppAvatar::setImageLoader({});
}

// The length limit counts characters (an emoji is one) and holds for pasted text; typing into a
// full field keeps what was there.
TEST(AppTextField, LimitCountsCharactersAlsoWhenPasting) {
    QWidget window;
    AppTextField::Options options;
    options.placeholder = QStringLiteral("请输入昵称");
    options.maxLength = 30;
    auto* field = new AppTextField(std::move(options), &window);
    window.show();
    // Qt gives keyboard focus only to widgets in the active window, so the window is activated
    // before setFocus().
    QApplication::setActiveWindow(&window);
    field->setFocus();

    QString pasted;
    // Twenty pairs are 40 characters but 60 UTF-16 units, since the emoji takes two. The limit of
    // 30 must keep 15 pairs; counting units instead would stop after 10 pairs, or 20 characters.
    for (int i = 0; i < 20; ++i) pasted += QString::fromUtf8("😀a");
    QGuiApplication::clipboard()->setText(pasted);
    field->lineEdit()->paste();
    EXPECT_EQ(AppTextField::characterCount(field->text()), 30);
    EXPECT_TRUE(field->text().startsWith(QString::fromUtf8("😀a😀a")));

    // Typing at the front shows whether a full field refuses new text or pushes the old text off
    // its end: the first character must still be the emoji, not "z".
    field->lineEdit()->setCursorPosition(0);
    QTest::keyClicks(field->lineEdit(), QStringLiteral("zz"));
    EXPECT_EQ(AppTextField::characterCount(field->text()), 30);
    EXPECT_TRUE(field->text().startsWith(QString::fromUtf8("😀a")));
    // The family is three emoji held together by zero-width joiners, eight UTF-16 units in all,
    // yet it counts as one character and must not be cut inside.
    EXPECT_EQ(AppTextField::truncateToCharacters(QString::fromUtf8("👨‍👩‍👧x"), 1), QString::fromUtf8("👨‍👩‍👧"));
}

// Labels, placeholders, obscured text and submission: what forms rely on.
TEST(AppTextField, FormBehaviour) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    QStringList submitted;
    AppTextField::Options user;
    user.label = QStringLiteral("账号");
    user.placeholder = QStringLiteral("请输入账号");
    user.action = AppTextField::Action::next;
    user.onSubmitted = [&](const QString& text) { submitted.append(text); };
    auto* account = new AppTextField(std::move(user), &window);
    AppTextField::Options pass;
    pass.placeholder = QStringLiteral("请输入密码");
    pass.obscureText = true;
    // Created after the account field, and Qt's default tab order follows creation, so this is the
    // field that "next" should reach.
    auto* password = new AppTextField(std::move(pass), &window);
    column->addWidget(account);
    column->addWidget(password);
    window.show();
    QApplication::setActiveWindow(&window);

    // The accessible name is the label where there is one, and the placeholder otherwise.
    EXPECT_EQ(account->lineEdit()->accessibleName(), QStringLiteral("账号"));
    EXPECT_EQ(password->lineEdit()->accessibleName(), QStringLiteral("请输入密码"));
    ASSERT_NE(account->label(), nullptr);
    EXPECT_EQ(account->label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(password->label(), nullptr);
    EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Password);

    account->setFocus();
    QTest::keyClicks(account->lineEdit(), QStringLiteral("alice"));
    // One Return has to do both: report the text once and move the focus on.
    QTest::keyClick(account->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringList{QStringLiteral("alice")});
    // "next" moves on to the following field.
    EXPECT_TRUE(password->lineEdit()->hasFocus());
}

// The back button shows only when the navigator can go back, and goes back.
TEST(PageTitleBar, BackButtonFollowsTheNavigator) {
    NavigatorHarness h({500, 700});
    auto* firstBar = new PageTitleBar({QStringLiteral("设置"), nullptr, true, {}, {}}, h.root);
    firstBar->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(firstBar->backButton()->isVisible());

    QWidget* page = makePage(QStringLiteral("about"));
    int titleTaps = 0;
    // The markup in the title is there on purpose: with the plain text format checked below, the
    // tags are shown as typed instead of turning the title bold.
    auto* bar = new PageTitleBar({QStringLiteral("<b>关于</b>"), nullptr, true, {}, [&] { ++titleTaps; }}, page);
    h.navigator->push(AppRoutes::page(page));
    h.settle();
    ASSERT_TRUE(bar->backButton()->isVisible());
    EXPECT_EQ(bar->backButton()->accessibleName(), QStringLiteral("返回"));
    EXPECT_EQ(bar->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    QTest::mouseClick(bar->titleArea(), Qt::LeftButton);
    EXPECT_EQ(titleTaps, 1);
    // A dialog over the first page does not give it a back button.
    QPointer<QWidget> dialog;
    auto shown = showAppDialog(h.root, [&] {
        dialog = new QWidget;
        return dialog.data();
    });
    h.settle();
    // isVisible() could be false merely because the page on top hides the whole bar. isVisibleTo()
    // asks about the button relative to its bar, so it shows the bar's own decision.
    EXPECT_FALSE(firstBar->backButton()->isVisibleTo(firstBar));
    closeAppDialog(dialog);
    h.settle();
    // The builder refers to the local dialog pointer, so the task is finished here, after the
    // dialog has closed and while that pointer still exists.
    test::runTask(std::move(shown));
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);
}

// An entrance closed before its delay never starts; one left open slides into place.
TEST(StaggeredEntrance, StartsOnlyIfStillShownAfterTheDelay) {
    // Set up before the widgets, so that their delays run on this clock.
    test::ScopedManualClock clock;
    QWidget window;
    window.resize(300, 300);
    QPointer<StaggeredEntrance> closed = new StaggeredEntrance(200, new QLabel(QStringLiteral("a")), &window);
    auto* open = new StaggeredEntrance(250, new QLabel(QStringLiteral("b")), &window);
    open->setGeometry(0, 100, 100, 40);
    closed->setGeometry(0, 0, 100, 40);
    window.show();
    QCoreApplication::processEvents();
    // Deleted while its 200 ms delay is still pending. The next step moves the clock past that
    // moment, so a callback that outlived the widget would run here.
    delete closed.data();
    // One millisecond short of the second entrance's delay of 250: it has not started, and its
    // child still sits below its final place.
    clock.clock.advance(249);
    EXPECT_FALSE(open->started());
    EXPECT_GT(open->child()->y(), 0);
    // The first millisecond completes the delay, and the other 350 cover the slide.
    clock.clock.advance(1 + 350);
    EXPECT_TRUE(open->started());
    EXPECT_EQ(open->child()->geometry(), open->rect());
    // The effect must be gone at the end, as Qt would otherwise keep drawing the child through an
    // off-screen pixmap.
    EXPECT_EQ(open->child()->graphicsEffect(), nullptr);
}

// Chinese, Latin and emoji in one line all find a glyph in an installed family of the list, and
// here that list resolves to the Noto fonts.
TEST(AppTextStyles, MixedTextFindsInstalledFonts) {
    const QStringList families = AppTextStyles::families();
    QStringList installed;
    for (const QString& family : families) {
        if (QFontDatabase::hasFamily(family)) installed.append(family);
    }
    EXPECT_TRUE(installed.contains(QStringLiteral("Noto Sans CJK SC")));
    EXPECT_TRUE(installed.contains(QStringLiteral("Noto Color Emoji")));
    const QString text = QString::fromUtf8("Vontu 你好，世界 👋😀");
    // toUcs4() joins surrogate pairs, so each emoji is looked up as one code point. Different
    // characters may be covered by different families.
    for (const uint ucs : text.toUcs4()) {
        if (QChar::isSpace(ucs)) continue;
        bool covered = false;
        for (const QString& family : installed) {
            if (QFontMetrics(QFont(family)).inFontUcs4(ucs)) {
                covered = true;
                break;
            }
        }
        EXPECT_TRUE(covered) << "U+" << std::hex << ucs;
    }
}

// Message text takes only the installed families of the list: the list keeps its order, and text
// of every script, weight and slant draws exactly as with the whole list, or rows would change
// their look (and their measured height) on machines without the first families.
TEST(AppTextStyles, InstalledFamiliesDrawAsTheWholeList) {
    const QStringList all = AppTextStyles::families();
    const QStringList installed = AppTextStyles::installedFamilies();
    ASSERT_FALSE(installed.isEmpty());
    // The search starts behind the previous match. If a family came too early or twice, indexOf()
    // would return -1, which is below next and fails the check.
    qsizetype next = 0;
    for (const QString& family : installed) {
        EXPECT_TRUE(QFontDatabase::hasFamily(family)) << family.toStdString();
        const qsizetype at = all.indexOf(family, next);
        ASSERT_GE(at, next) << family.toStdString() << " out of order";
        next = at + 1;
    }
    for (const QString& family : all) {
        if (QFontDatabase::hasFamily(family)) {
            EXPECT_TRUE(installed.contains(family)) << family.toStdString();
        }
    }
    // Needs a machine that lacks at least one family of the list; with all of them installed, the
    // drawings below would compare two equal lists.
    EXPECT_LT(installed.size(), all.size());

    const QString texts[] = {
        QString::fromUtf8("好的，明天见 42 see https://example.com/item"),
        QString::fromUtf8("Vontu 你好，世界 👋😀 ❤️ 👨‍👩‍👧"),
        QString::fromUtf8("Привет Γειά σου مرحبا שלום"),
        QString::fromUtf8("こんにちは 안녕하세요 สวัสดี ∑√ ★ ① 繁體"),
    };
    for (const int weight : {int(QFont::Normal), int(QFont::Bold)}) {
        for (const bool italic : {false, true}) {
            for (const QString& text : texts) {
                const auto drawn = [&](const AppTextStyle& style) {
                    QFont font = style.font;
                    font.setItalic(italic);
                    QImage image(720, 40, QImage::Format_ARGB32);
                    // A new QImage holds uninitialised pixels, so without the fill two equal
                    // drawings could still differ.
                    image.fill(Qt::white);
                    QPainter painter(&image);
                    painter.setFont(font);
                    painter.drawText(QPointF(2, 28), text);
                    return image;
                };
                const AppTextStyle style = AppTextStyles::make(16, weight, 1.4);
                // Compares whole images, so one differing pixel fails. Two weights, two slants and
                // four texts make 16 comparisons.
                EXPECT_TRUE(drawn(style) == drawn(style.withInstalledFamilies()))
                    << text.toStdString() << " weight " << weight << " italic " << italic;
            }
        }
    }
}

}  // namespace
}  // namespace vontu
