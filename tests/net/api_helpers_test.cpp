/*
 * Checks three groups of helpers: turning an API failure into a result map, reading loosely typed
 * values, and classifying URLs and hosts. The first two run from tables, and each failed check
 * prints the row's name or input. No server or event loop is involved, so a failure here points at
 * the helpers themselves.
 */
#include "net/api_helpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace vontu {
namespace {

// Builds a failure that did get an HTTP answer. Its own message, such as "HTTP 400", matches no
// expected message in the table, so a result that merely passed it on would fail the check.
ApiError withResponse(int status, QVariant body) {
    ApiError e;
    e.type = ApiErrorType::badResponse;
    e.message = QStringLiteral("HTTP %1").arg(status);
    ApiResponse r;
    r.statusCode = status;
    r.data = std::move(body);
    e.response = r;
    return e;
}

// The result map of a failure, by what the failure carries.
TEST(ApiErrorResult, Cases) {
    const struct {
        const char* name;
        ApiError error;
        QString message;
        // The expected code is text even where the body holds a number: both 40001 and 40001.0
        // must come out as "40001", without a decimal part.
        QVariant code;
        QVariant status;
    } cases[] = {
        {"transport", ApiError{ApiErrorType::connectionError, "Connection refused", {}, {}, {}}, "Connection refused", {}, {}},
        {"no message", ApiError{ApiErrorType::unknown, "", {}, {}, {}}, "网络错误", {}, {}},
        {"map with message and numeric code", withResponse(400, QVariantMap{{"message", "参数错误"}, {"code", 40001}}),
         "参数错误", "40001", 400},
        {"double code", withResponse(400, QVariantMap{{"message", "x"}, {"code", 40001.0}}), "x", "40001", 400},
        {"map without message", withResponse(502, QVariantMap{{"success", false}}), "服务器错误 502", {}, 502},
        {"plain text", withResponse(500, QStringLiteral("oops")), "服务器错误 500", {}, 500},
        {"non-text message", withResponse(409, QVariantMap{{"message", QVariantMap{{"a", 1}}}}), "{\"a\":1}", {}, 409},
    };
    for (const auto& c : cases) {
        const QVariantMap r = apiErrorResult(c.error);
        EXPECT_EQ(r.value("success"), false) << c.name;
        EXPECT_EQ(r.value("message").toString(), c.message) << c.name;
        EXPECT_EQ(r.value("code"), c.code) << c.name;
        EXPECT_EQ(r.value("statusCode"), c.status) << c.name;
        // All four keys must exist even when code or status is empty. The comparisons above cannot
        // tell, because value() gives the same invalid QVariant for a missing key as for an empty
        // entry.
        EXPECT_EQ(r.keys().size(), 4) << c.name;
    }
}

// The fallback 9 is the result of no convertible row, so a 9 means that the value was not read.
// Fractions are cut towards zero (3.9 gives 3, -3.9 gives -3), and text may have blanks around it,
// a plus sign or a 0x prefix.
TEST(LooseReaders, AsInt) {
    const struct {
        QVariant in;
        qint64 out;
    } cases[] = {{QVariant(), 9},      {12, 12},       {"12", 12},         {" -7 ", -7}, {"abc", 9}, {3.9, 3},
                 {-3.9, -3},           {true, 9},      {"0x1F", 31},       {"+5", 5},    {qint64(1) << 40, qint64(1) << 40},
                 {QVariantList{}, 9},
                 // Doubles beyond the 64-bit range stand at its limits instead of wrapping.
                 {1e300, std::numeric_limits<qint64>::max()}, {-1e300, std::numeric_limits<qint64>::min()},
                 {9.3e18, std::numeric_limits<qint64>::max()}, {-9.3e18, std::numeric_limits<qint64>::min()}};
    for (const auto& c : cases) EXPECT_EQ(asInt(c.in, 9), c.out) << qPrintable(c.in.toString());
    // Without a second argument the fallback is 0.
    EXPECT_EQ(asInt(QVariant()), 0);
}

TEST(LooseReaders, StringOrEmptyAndHttpUrl) {
    EXPECT_EQ(stringOrEmpty(QVariant()), "");
    EXPECT_EQ(stringOrEmpty(5), "5");
    EXPECT_EQ(stringOrEmpty("x"), "x");
    EXPECT_TRUE(isHttpUrl("HTTPS://example.com/a"));
    EXPECT_TRUE(isHttpUrl("http://127.0.0.1:8080"));
    EXPECT_FALSE(isHttpUrl("ftp://example.com"));
    EXPECT_FALSE(isHttpUrl("example.com/path"));
    EXPECT_FALSE(isHttpUrl("http://exa mple.com"));
    EXPECT_TRUE(isLoopbackHost("127.3.4.5"));
    // The brackets are those an IPv6 host has inside a URL.
    EXPECT_TRUE(isLoopbackHost("[::1]"));
    EXPECT_TRUE(isLoopbackHost("LOCALHOST"));
    EXPECT_FALSE(isLoopbackHost("10.0.0.1"));
    EXPECT_FALSE(isLoopbackHost("example.com"));
}

}  // namespace
}  // namespace vontu
