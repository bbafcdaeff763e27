/*
 * Tests two settings that live in Preferences: the text scale loaded by a process-wide service,
 * and the remembered answer to closing the window. The table tests store raw values under the real
 * keys and then ask the service what it makes of them. The last test goes the other way, writing
 * through remember() and reading the keys back after a simulated restart. Since the services are
 * singletons, each case starts from a fresh temporary home.
 */
#include "platform/preferences.h"
#include "support/print_qt.h"
#include "settings/font_size_service.h"
#include "settings/window_close_choice.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vontu {
namespace {

// A stored text scale is taken when it is usable; absent, of another type or not a positive
// number, the current scale stays.
TEST(FontSizeService, LoadTakesUsableStoredScales) {
    struct Case {
        const char* name;
        std::optional<double> stored;
        // Also decides the expected signal count: 1.0 is the scale after the reset, so a row
        // expecting 1.0 expects no change.
        double expected;
    };
    // NaN compares false with every number, so a check that only rejected scale <= 0 would let it
    // through; it needs its own row.
    const Case cases[] = {
        {"absent", std::nullopt, 1.0},
        {"larger", 1.25, 1.25},
        {"smaller", 0.85, 0.85},
        {"zero", 0.0, 1.0},
        {"negative", -1.0, 1.0},
        {"nan", std::numeric_limits<double>::quiet_NaN(), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        auto& service = FontSizeService::instance();
        service.resetForTests();
        if (c.stored) test::runTask(Preferences::instance().setDouble(QStringLiteral("fontSizeScale"), *c.stored));
        // Created after the reset and before the load, so it counts only what load() emits: 1 for
        // the 1.25 row, 0 for the zero row.
        QSignalSpy spy(&service, &FontSizeService::scaleChanged);
        test::runTask(service.load());
        EXPECT_DOUBLE_EQ(service.scale(), c.expected);
        EXPECT_EQ(spy.count(), c.expected == 1.0 ? 0 : 1);
    }
    {
        test::TempHome home;
        FontSizeService::instance().resetForTests();
        // The text reads as a number, but a stored string is not converted, so the scale stays
        // 1.0.
        Preferences::instance().setString(QStringLiteral("fontSizeScale"), QStringLiteral("1.5"));
        test::runTask(FontSizeService::instance().load());
        EXPECT_DOUBLE_EQ(FontSizeService::instance().scale(), 1.0);
    }
    FontSizeService::instance().resetForTests();
}

// A close choice counts as remembered only with the box ticked and a behaviour stored; "exit"
// exits, anything else minimises.
TEST(WindowCloseChoice, RememberedNeedsBothKeys) {
    using Action = WindowCloseChoice::Action;
    struct Case {
        std::optional<bool> remember;
        std::optional<QString> behavior;
        std::optional<Action> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, QStringLiteral("exit"), std::nullopt},
        {false, QStringLiteral("exit"), std::nullopt},
        {true, std::nullopt, std::nullopt},
        {true, QStringLiteral("exit"), Action::exit},
        {true, QStringLiteral("minimize"), Action::minimize},
        {true, QStringLiteral("tray"), Action::minimize},
        {true, QString(), Action::minimize},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        auto& prefs = Preferences::instance();
        // Neither write is awaited, so remembered() has to see the values as soon as the setters
        // return.
        if (c.remember) prefs.setBool(QStringLiteral("window_close_remember"), *c.remember);
        if (c.behavior) prefs.setString(QStringLiteral("window_close_behavior"), *c.behavior);
        EXPECT_EQ(WindowCloseChoice::remembered(), c.expected)
            << c.remember.value_or(false) << " " << c.behavior.value_or(QStringLiteral("<none>")).toStdString();
    }
}

// Remembering writes both keys to the file, so the next run closes without asking.
TEST(WindowCloseChoice, RememberSurvivesARestart) {
    test::TempHome home;
    const QString file = home.filePath(QStringLiteral("prefs.db"));
    auto& prefs = Preferences::instance();
    ASSERT_TRUE(prefs.setPrefix(QStringLiteral("vontu_main_")));
    ASSERT_TRUE(prefs.open(file));
    EXPECT_TRUE(test::runTask(WindowCloseChoice::remember(WindowCloseChoice::Action::minimize)));
    // Plays the part of the restart: prefix and file must both be given again before anything is
    // read.
    Preferences::resetForTests();
    ASSERT_TRUE(prefs.setPrefix(QStringLiteral("vontu_main_")));
    ASSERT_TRUE(prefs.open(file));
    // The raw keys are checked as well as remembered(), because a key renamed in both the writer
    // and the reader would still pass the round trip.
    EXPECT_EQ(prefs.getBool(QStringLiteral("window_close_remember")), true);
    EXPECT_EQ(prefs.getString(QStringLiteral("window_close_behavior")), QStringLiteral("minimize"));
    EXPECT_EQ(WindowCloseChoice::remembered(), WindowCloseChoice::Action::minimize);
}

}  // namespace
}  // namespace vontu
