#include "diagnostics/crash_reporter.h"
#include "diagnostics/log_redactor.h"
#include "diagnostics/secret_keys.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace vontu {
namespace {

QString sha8(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

// Free text: phone numbers, e-mails and bearer tokens are masked wherever they stand; digit runs
// that are not 11 long and short bearer values are left alone.
TEST(LogRedactor, FreeTextPatterns) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"call 13812345678 now", "call 138****5678 now"},
        {"id 138123456789 stays", "id 138123456789 stays"},
        {"a13812345678", "a138****5678"},
        {"mail john.doe@example.com please", "mail j***@e***.com please"},
        {"bearer abcdefghijklmnop", "bearer ****"},
        {"Authorization: Bearer abc.def-ghi_jklm", "Authorization: Bearer ****"},
        {"Bearer abcdefghijk", "Bearer abcdefghijk"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LogRedactor::redactString(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Key families pick the masking rule by the normalised key; unknown keys keep their value.
TEST(LogRedactor, KeyFamilies) {
    const QString avatar = QStringLiteral("https://cdn.example.com:8443/a/b.png?sig=1");
    const QVariantMap in{
        {"Mobile-No", "13812345678"},
        {"phone", "123456"},
        {"phoneNumber", "1234567"},
        {"email", "alice@mail.example.org"},
        {"lat", 31.2304},
        {"lng", "121.47"},
        {"avatarUrl", avatar},
        {"content", "hello"},
        {"address", "1 Main St"},
        {"ip", "192.168.10.20"},
        {"clientIp", "fe80::1:2:3"},
        {"remote_addr", "localhost"},
        {"deviceId", "abcdefghijklmnop"},
        {"user_id", "10001"},
        {"count", 3},
    };
    const QVariantMap out = LogRedactor::redactFields(in);
    EXPECT_EQ(out["Mobile-No"], "138****5678");
    EXPECT_EQ(out["phone"], "****");
    EXPECT_EQ(out["phoneNumber"], "1****4567");
    EXPECT_EQ(out["email"], "a***@m***.example.org");
    EXPECT_DOUBLE_EQ(out["lat"].toDouble(), 31.2);
    EXPECT_DOUBLE_EQ(out["lng"].toDouble(), 121.5);
    EXPECT_EQ(out["avatarUrl"], QStringLiteral("https://cdn.example.com/sha8=") + sha8(QStringLiteral("/a/b.png")));
    EXPECT_EQ(out["content"], QStringLiteral("len=5 hash=") + sha8(QStringLiteral("hello")));
    EXPECT_EQ(out["address"], QStringLiteral("sha8=") + sha8(QStringLiteral("1 Main St")));
    EXPECT_EQ(out["ip"], "192.168.10.*");
    EXPECT_EQ(out["clientIp"], "fe80::1:****");
    EXPECT_EQ(out["remote_addr"], "localhost");
    EXPECT_EQ(out["deviceId"], "abcd****mnop");
    EXPECT_EQ(out["user_id"], "10001");
    EXPECT_EQ(out["count"], 3);
}

// Credentials never reach a log file readable, not even a prefix of them.
TEST(LogRedactor, CredentialsAreMaskedWhole) {
    const QVariantMap in{{"token", "eyJhbGciOiJIUzI1NiJ9.payload.sig"},
                         {"access_token", "abcdefghijklmnop"},
                         {"password", "alice-pass-1"},
                         {"newPassword", "hunter2hunter2"},
                         {"client_secret", "s3cr3t"},
                         {"Cookie", "sid=abc"},
                         {"userSig", "eJwtjE0LgjAYx"},
                         {"paymentPassword", "123456"},
                         {"sig", "abcdef"}};
    const QVariantMap out = LogRedactor::redactFields(in);
    for (auto it = out.cbegin(); it != out.cend(); ++it) EXPECT_EQ(it.value(), "****") << qPrintable(it.key());
}

// Key material (media keys, initialisation vectors, private keys) is masked by its key's name
// in the day file's data and in crash-report breadcrumbs alike; the names of keys stay readable,
// so that a log still tells which key was used.
TEST(LogRedactor, KeyMaterialIsMaskedByName) {
    const QString secret = QStringLiteral("q83vEjRWeJASNFZ4kBI0VniQEjRWeJASNFZ4kBI0Vng=");
    for (const char* key : {"key", "keyB64", "aesKey", "iv", "privateKey", "private_key", "mediaKeyB64", "userSig",
                            "trtcUserSig", "Key", "IV"}) {
        const QVariantMap in{{QString::fromLatin1(key), secret}};
        EXPECT_EQ(LogRedactor::redactFields(in).value(key), "****") << key;
        EXPECT_EQ(CrashReporter::redactData(in).value(key), "[REDACTED]") << key;
        EXPECT_TRUE(isSecretKey(QString::fromLatin1(key))) << key;
    }
    for (const char* key : {"keyId", "currentKeyId", "ossKey", "keyword", "keys", "monkey", "ivory", "author"}) {
        const QVariantMap in{{QString::fromLatin1(key), QStringLiteral("k-1")}};
        EXPECT_EQ(LogRedactor::redactFields(in).value(key), "k-1") << key;
        EXPECT_EQ(CrashReporter::redactData(in).value(key), "k-1") << key;
    }
    // Inside the list of a pushed key set, every entry's key goes and its id stays.
    const QVariantMap pushed{{"keys", QVariantList{QVariantMap{{"keyId", "k-1"}, {"keyB64", secret}}}}};
    const QVariantMap entry = LogRedactor::redactFields(pushed)["keys"].toList().value(0).toMap();
    EXPECT_EQ(entry["keyId"], "k-1");
    EXPECT_EQ(entry["keyB64"], "****");
    const QVariantMap crumb = CrashReporter::redactData(pushed)["keys"].toList().value(0).toMap();
    EXPECT_EQ(crumb["keyB64"], "[REDACTED]");
}

// Nested maps are redacted by their own keys; list elements by the key of the list.
TEST(LogRedactor, NestedMapsAndLists) {
    const QVariantMap in{
        {"user", QVariantMap{{"email", "bob@x.io"}, {"name", "call 13812345678"}}},
        {"phones", QVariantList{"13812345678", 5, QVariantMap{{"ip", "1.2.3.4"}}}},
        {"notes", QStringList{"write to bob@x.io"}},
        {"none", QVariant()},
    };
    const QVariantMap out = LogRedactor::redactFields(in);
    const QVariantMap user = out["user"].toMap();
    EXPECT_EQ(user["email"], "b***@x***.io");
    EXPECT_EQ(user["name"], "call 138****5678");
    const QVariantList phones = out["phones"].toList();
    ASSERT_EQ(phones.size(), 3);
    EXPECT_EQ(phones[0], "138****5678");
    EXPECT_EQ(phones[1], 5);
    EXPECT_EQ(phones[2].toMap()["ip"], "1.2.3.*");
    EXPECT_EQ(out["notes"].toList().value(0), "write to b***@x***.io");
    EXPECT_FALSE(out["none"].isValid());
}

TEST(LogRedactor, MaskHelpers) {
    EXPECT_EQ(LogRedactor::maskEmail("@x.io"), "***");
    EXPECT_EQ(LogRedactor::maskEmail("noat"), "***");
    EXPECT_EQ(LogRedactor::maskEmail("bob@localhost"), "b***@***");
    EXPECT_EQ(LogRedactor::maskEmail("bob@.io"), "b***@***");
    EXPECT_EQ(LogRedactor::maskToken("12345678"), "****");
    EXPECT_EQ(LogRedactor::maskToken("123456789"), "1234****6789");
    EXPECT_EQ(LogRedactor::maskUrl("not a url"), QStringLiteral("sha8=") + sha8(QStringLiteral("not a url")));
}

// Breadcrumb data: values under credential keys and credential-looking texts become
// "[REDACTED]"; numbers stay; long texts are cut at 600 characters.
TEST(CrashRedaction, RedactData) {
    const QVariantMap out = CrashReporter::redactData(QVariantMap{{"Authorization", "Bearer abc"},
                                                                  {"n", 7},
                                                                  {"url", "https://x/?token=abc"},
                                                                  {"nested", QVariantMap{{"set-cookie", "a=b"}}},
                                                                  {"userSig", "x"},
                                                                  {"list", QVariantList{"password=1", "ok"}}});
    EXPECT_EQ(out["Authorization"], "[REDACTED]");
    EXPECT_EQ(out["n"], 7);
    EXPECT_EQ(out["url"], "[REDACTED]");
    EXPECT_EQ(out["nested"].toMap()["set-cookie"], "[REDACTED]");
    EXPECT_EQ(out["userSig"], "[REDACTED]");
    EXPECT_EQ(out["list"].toList(), (QVariantList{"[REDACTED]", "ok"}));
    EXPECT_EQ(CrashReporter::redactData(QStringLiteral("short")), (QVariantMap{{"value", "short"}}));
    EXPECT_TRUE(CrashReporter::redactData(QVariant()).isEmpty());
    const QString long601(601, QLatin1Char('x'));
    EXPECT_EQ(CrashReporter::redactData(QVariantMap{{"t", long601}})["t"].toString(), QString(600, QLatin1Char('x')) + "...");
    EXPECT_EQ(CrashReporter::truncate(QString(600, QLatin1Char('y'))).size(), 600);
}

TEST(CrashRedaction, CredentialsLeaveMessages) {
    EXPECT_EQ(CrashReporter::redactMessage("[Login] sending password=alice-pass-1 now"),
              "[Login] sending password=[REDACTED] now");
    EXPECT_EQ(CrashReporter::redactMessage("Authorization: Bearer abcdefghijkl"), "Authorization: [REDACTED]");
    EXPECT_EQ(CrashReporter::redactMessage("got bearer abcdefghijkl"), "got bearer [REDACTED]");
    EXPECT_EQ(CrashReporter::redactMessage("userSig=eJwt, ok"), "userSig=[REDACTED], ok");
    EXPECT_EQ(CrashReporter::redactMessage("[WS 发送] type=ping"), "[WS 发送] type=ping");
    EXPECT_EQ(CrashReporter::redactMessage("[Media] keyB64=q83vEjRW aesKey: AAAA"), "[Media] keyB64=[REDACTED] aesKey: [REDACTED]");
}

// A breadcrumb keeps the head of a log line: the payload dumped under it carries message texts
// and profiles, which stay in the day file and never go into a crash report.
TEST(CrashRedaction, PayloadDumpsStayOutOfMessages) {
    EXPECT_EQ(CrashReporter::redactMessage("[WS 收到] type=new_message\n{\n  \"content\": \"meet me at 5\"\n}"),
              "[WS 收到] type=new_message");
    EXPECT_EQ(CrashReporter::redactMessage("one line"), "one line");
}

TEST(CrashRedaction, UrlQueriesLeaveMessages) {
    EXPECT_EQ(CrashReporter::stripUrlQueries("PUT https://oss.x/a.jpg?X-Sig=abc&t=1 done"), "PUT https://oss.x/a.jpg done");
    EXPECT_EQ(CrashReporter::stripUrlQueries("ws wss://h/v3#frag"), "ws wss://h/v3");
    EXPECT_EQ(CrashReporter::stripUrlQueries("what? nothing"), "what? nothing");
}

}  // namespace
}  // namespace vontu
