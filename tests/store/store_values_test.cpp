/*
 * Pins down how the storevalues helpers turn loosely typed variants into integers, flags and text,
 * and which inputs give a default, null or an exception.
 */
#include "store/store_error.h"
#include "store/store_values.h"

#include <gtest/gtest.h>

namespace vontu::storevalues {
namespace {

// The loose readings every data-access object applies to maps from the server.
TEST(StoreValues, LooseReadings) {
    struct IntCase {
        QVariant value;
        qint64 expected;
    };
    // Text is trimmed and may carry one sign or a 0x prefix, so "0x1F" gives 31; fractions are cut
    // toward zero, so -3.9 gives -3. A boolean is not a number here and gives 0.
    const IntCase ints[] = {
        {QVariant(), 0},         {QVariant::fromValue(nullptr), 0}, {12, 12},   {QVariant::fromValue<qlonglong>(9007199254740991LL), 9007199254740991LL},
        {"12", 12},              {" -7 ", -7},                      {"+5", 5},  {"0x1F", 31},
        {"seven", 0},            {"1 2", 0},                        {"--1", 0}, {3.9, 3},
        {-3.9, -3},              {true, 0},                         {QVariantList{1}, 0},
    };
    for (const auto& c : ints) EXPECT_EQ(asInt(c.value), c.expected) << c.value.toString().toStdString();
    EXPECT_EQ(asInt("x", 9), 9);

    EXPECT_EQ(boolOrInt(true), 1);
    EXPECT_EQ(boolOrInt(2), 1);
    EXPECT_EQ(boolOrInt(1.0), 1);
    // The fraction is dropped before the zero test, so 0.5 counts as false.
    EXPECT_EQ(boolOrInt(0.5), 0);
    EXPECT_EQ(boolOrInt("true"), 0);
    EXPECT_EQ(boolOrInt(QVariant()), 0);

    EXPECT_EQ(stringOrEmpty(QVariant()), "");
    EXPECT_EQ(stringOrEmpty(20001), "20001");
    EXPECT_EQ(stringOrEmpty(20001.0), "20001");
    EXPECT_EQ(stringOrEmpty(QVariantMap{{"a", 1}}), R"({"a":1})");

    EXPECT_EQ(textOrNull(QVariant(), "f"), std::nullopt);
    EXPECT_EQ(textOrNull("t", "f"), std::optional<QString>("t"));
    EXPECT_THROW(textOrNull(5, "f"), StoreError);

    const QVariantMap m{{"a", QVariant::fromValue(nullptr)}, {"b", 2}};
    EXPECT_EQ(valueOr(m, "a", "b"), 2);
    // The first key wins when it holds a value; the null under "a" is not consulted.
    EXPECT_EQ(valueOr(m, "b", "a"), 2);
}

}  // namespace
}  // namespace vontu::storevalues
