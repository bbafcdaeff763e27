#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/avatar_style.h"
#include "shell/layout_mode.h"
#include "shell/scale_service.h"
#include "shell/unread_badge_text.h"
#include "support/print_qt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vontu {
namespace {

class ScaleTest : public ::testing::Test {
protected:
    ScaleService& scale = ScaleService::instance();
    void TearDown() override { scale.resetForTests(); }
};

// The four conversions turn design units into pixels by the window's size; low windows count as
// 700 high and radii follow the smaller factor.
TEST_F(ScaleTest, ConversionsFollowTheWindow) {
    struct Case {
        QSizeF design;
        QSizeF window;
        double width, height, font, radius;  // of 10 design units
    };
    const Case cases[] = {
        {{1200, 800}, {1200, 800}, 10, 10, 10, 10},
        {{1200, 800}, {2400, 800}, 20, 10, 20, 10},
        {{1000, 1000}, {1000, 500}, 10, 7, 10, 7},   // 500 high scales as 700
        {{1000, 1000}, {1000, 1400}, 10, 14, 10, 10},
        {{0, 0}, {390, 844}, 10, 10, 10, 10},        // unusable design size: the default
    };
    for (const Case& c : cases) {
        scale.setDesignSize(c.design);
        scale.setWindowSize(c.window);
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
        EXPECT_DOUBLE_EQ(scaledWidth(10), c.width);
        EXPECT_DOUBLE_EQ(scaledHeight(10), c.height);
        EXPECT_DOUBLE_EQ(scaledFontSize(10), c.font);
        EXPECT_DOUBLE_EQ(scaledRadius(10), c.radius);
    }
}

// A shared spacing constant keeps the value of its first reading; a text style built after a
// resize uses the new factors, with the user's text scale on top.
TEST_F(ScaleTest, ConstantsFreezeStylesFollow) {
    scale.setDesignSize({400, 800});
    scale.setWindowSize({400, 800});
    LazyScaled spacing(16, LazyScaled::Axis::width);
    const AppTextStyle before = AppTextStyles::regular15();
    scale.setWindowSize({800, 800});
    EXPECT_DOUBLE_EQ(spacing.value(), 32.0);  // first read after the resize
    scale.setWindowSize({1200, 800});
    EXPECT_DOUBLE_EQ(spacing.value(), 32.0);
    const AppTextStyle after = AppTextStyles::regular15();
    EXPECT_EQ(before.font.pixelSize(), 15);
    EXPECT_EQ(after.font.pixelSize(), 45);
    scale.setTextScale(1.2);
    EXPECT_EQ(AppTextStyles::regular15().font.pixelSize(), 54);
    // A nonsense scale is ignored rather than making the text vanish.
    scale.setTextScale(0);
    EXPECT_DOUBLE_EQ(scale.textScale(), 1.2);
}

// Every style carries the whole fallback list after the default family, so Chinese text and
// emoji find a font; only the large title has letter spacing.
TEST_F(ScaleTest, StylesCarryTheFallbackList) {
    const QStringList fallbacks = AppTextStyles::fontFallbacks();
    ASSERT_TRUE(fallbacks.contains(QStringLiteral("Noto Sans CJK SC")));
    ASSERT_TRUE(fallbacks.contains(QStringLiteral("Noto Color Emoji")));
    for (const AppTextStyle& style : {AppTextStyles::regular11(), AppTextStyles::medium16(), AppTextStyles::semibold24()}) {
        const QStringList families = style.font.families();
        ASSERT_GE(families.size(), fallbacks.size());
        EXPECT_EQ(families.mid(families.size() - fallbacks.size()), fallbacks);
    }
    EXPECT_NEAR(AppTextStyles::semibold24().font.letterSpacing(), -0.3, 0.01);
    EXPECT_DOUBLE_EQ(AppTextStyles::semibold17().font.letterSpacing(), 0.0);
    EXPECT_EQ(AppTextStyles::regular15().withFamily(QStringLiteral("PingFang SC")).font.families().first(),
              QStringLiteral("PingFang SC"));
}

// The width thresholds decide between phone, split and desktop layouts.
TEST(LayoutMode, WidthThresholds) {
    struct Case {
        double width;
        LayoutMode mode;
    };
    const Case cases[] = {{0, LayoutMode::mobile},    {599, LayoutMode::mobile},   {599.9, LayoutMode::mobile},
                          {600, LayoutMode::tablet},  {899, LayoutMode::tablet},   {900, LayoutMode::desktop},
                          {2560, LayoutMode::desktop}, {std::numeric_limits<double>::quiet_NaN(), LayoutMode::mobile}};
    for (const Case& c : cases) {
        EXPECT_EQ(layoutModeForWidth(c.width), c.mode) << c.width;
    }
    EXPECT_EQ(toString(LayoutMode::tablet), QStringLiteral("LayoutMode.tablet"));
}

// The initial is one whole user-perceived character of the trimmed name.
TEST(AvatarStyle, InitialOfTakesOneGrapheme) {
    struct Case {
        QString name;
        QString initial;
    };
    const Case cases[] = {
        {QStringLiteral("  alice  "), QStringLiteral("A")},
        {QString(), QStringLiteral("#")},
        {QStringLiteral("   \t "), QStringLiteral("#")},
        {QStringLiteral("张三"), QStringLiteral("张")},
        {QString::fromUtf8("👨‍👩‍👧 family"), QString::fromUtf8("👨‍👩‍👧")},
        {QString::fromUtf8("🇨🇳 China"), QString::fromUtf8("🇨🇳")},
        {QString::fromUtf8("👍🏽ok"), QString::fromUtf8("👍🏽")},
        {QString::fromUtf8("e\u0301mile"), QString::fromUtf8("E\u0301")},
        {QStringLiteral("bob"), QStringLiteral("B")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AvatarStyle::initialOf(c.name), c.initial) << c.name.toStdString();
    }
}

// The colours come from a stable 64-bit hash of the untrimmed name; overflow wraps and the index
// stays in range.
TEST(AvatarStyle, GradientForIsStable) {
    struct Case {
        QString name;
        int index;
    };
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("a"), 1},
        {QStringLiteral("ab"), 9},
        {QStringLiteral("alice"), 0},
        {QStringLiteral("张三"), 1},
        {QString::fromUtf8("😀"), 7},
        {QStringLiteral("Zhang Wei 张伟 and the quick brown fox"), 10},  // hash overflows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AvatarStyle::gradientIndexFor(c.name), c.index) << c.name.toStdString();
    }
    EXPECT_EQ(AvatarStyle::gradientFor(QString()), std::make_pair(QColor(0xFF6B6B), QColor(0xEE5A24)));
    EXPECT_EQ(AvatarStyle::gradientFor(QStringLiteral("a")), std::make_pair(QColor(0xFFA502), QColor(0xFF6348)));
    // Untrimmed: spaces change the colour even though the initial stays.
    EXPECT_NE(AvatarStyle::gradientIndexFor(QStringLiteral(" a")), AvatarStyle::gradientIndexFor(QStringLiteral("a")));
    const QString long1k(1000, QChar(u'\xFFFF'));
    const int index = AvatarStyle::gradientIndexFor(long1k);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 12);
}

TEST(UnreadBadge, TextCapsAt99) {
    const std::pair<int, const char*> cases[] = {{1, "1"}, {9, "9"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(unreadBadgeText(count), QString::fromLatin1(text)) << count;
}

}  // namespace
}  // namespace vontu
