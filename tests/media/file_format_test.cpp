/*
 * Checks the helpers that turn file names, sizes and times into safe local names, save paths and
 * display texts, mostly with one table of inputs and expected results per helper. The helpers get
 * plain values: the test for a taken path and the current time are passed in, so those cases
 * depend on neither the disk nor the clock. A failing row prints its input or expected text, which
 * tells it from its neighbours.
 */
#include "media/file_format.h"

#include <QDateTime>
#include <QSet>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// A name from a message is cut to its last component, and a component that could only name a
// folder (or carries control characters) becomes "file", so nothing lands beside or above it.
TEST(FileFormat, LocalName) {
    // Backslashes separate components on every platform, not just Windows. "dir/" ends in an empty
    // component and so counts as a folder, while ".env" is a proper name and stays.
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {"dir/sub/report.pdf", "report.pdf"},
        {"C:\\Users\\a\\b.txt", "b.txt"},
        {"plain.zip", "plain.zip"},
        {"..", "file"},
        {".", "file"},
        {"dir/..", "file"},
        {"dir/", "file"},
        {"", "file"},
        {QStringLiteral("evil\nname.txt"), "file"},
        {".env", ".env"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileLocalName(c.name), c.expected) << c.name.toStdString();
}

// A name without a dot and one that ends in its dot both give an empty badge.
TEST(FileFormat, BadgeAndPdf) {
    EXPECT_EQ(fileBadgeText("Report.PDF"), "PDF");
    EXPECT_TRUE(isPdfName("Report.PDF"));
    EXPECT_EQ(fileBadgeText("notes"), "");
    EXPECT_FALSE(isPdfName("notes"));
    EXPECT_EQ(fileBadgeText("trailing."), "");
}

// The message's own "ext" comes first, lowercased, then the name's extension, then "bin". An unfit
// value is passed over, not trimmed: one with a dot, one that is no string, or one too long (four
// letters pass, six do not).
TEST(FileFormat, DecryptExtension) {
    const struct {
        QVariantMap encrypted;
        QString name;
        QString expected;
    } cases[] = {
        {{{"ext", "PDF"}}, "x", "pdf"},
        {{}, "data.tar.gz", "gz"},
        {{}, "archive.backup", "bin"},
        {{}, "README", "bin"},
        {{}, "photo.JPEG", "jpeg"},
        {{{"ext", "toolong"}}, "a.png", "png"},
        {{{"ext", "a.b"}}, "a.png", "png"},
        {{{"ext", 7}}, "a.png", "png"},
        {{}, "ends.", "bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(decryptExtension(c.encrypted, c.name), c.expected) << c.name.toStdString();
}

// A taken name is numbered before its extension; a leading dot is part of the stem.
TEST(FileFormat, UniqueSavePath) {
    // A dot in a folder's name is no extension: /d.x/name becomes /d.x/name(1). Each try numbers
    // the original stem, so report(1) is followed by report(2) and not report(1)(1).
    const struct {
        QString path;
        QSet<QString> taken;
        QString expected;
    } cases[] = {
        {"/d/report.pdf", {}, "/d/report.pdf"},
        {"/d/report.pdf", {"/d/report.pdf"}, "/d/report(1).pdf"},
        {"/d/report.pdf", {"/d/report.pdf", "/d/report(1).pdf"}, "/d/report(2).pdf"},
        {"/d/README", {"/d/README"}, "/d/README(1)"},
        {"/d/.env", {"/d/.env"}, "/d/.env(1)"},
        {"/d/a.b.c", {"/d/a.b.c"}, "/d/a.b(1).c"},
        {"/d.x/name", {"/d.x/name"}, "/d.x/name(1)"},
    };
    for (const auto& c : cases) {
        const auto taken = [&c](const QString& p) { return c.taken.contains(p); };
        EXPECT_EQ(uniqueSavePath(c.path, taken), c.expected) << c.path.toStdString();
    }
}

// formatSize stops at MB, while formatFileSize goes on to GB with two decimals. The unit is picked
// before rounding, so 1048575 bytes, one short of a megabyte, read "1024.0 KB".
TEST(FileFormat, SizeTexts) {
    const struct {
        qint64 bytes;
        QString page;
        QString shared;
    } cases[] = {
        {0, "0 B", "0 B"},
        {1023, "1023 B", "1023 B"},
        {1024, "1.0 KB", "1.0 KB"},
        {1048575, "1024.0 KB", "1024.0 KB"},
        {1048576, "1.0 MB", "1.0 MB"},
        {1073741823, "1024.0 MB", "1024.0 MB"},
        {1073741824, "1024.0 MB", "1.00 GB"},
        {5LL * 1073741824, "5120.0 MB", "5.00 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatSize(c.bytes), c.page) << c.bytes;
        EXPECT_EQ(formatFileSize(c.bytes), c.shared) << c.bytes;
    }
}

TEST(FileFormat, RelativeTime) {
    // Noon keeps the dates steady: a clock change of an hour in the local zone would not move "8
    // days ago" off 12 March. A time ahead of now reads as just now, and 61 minutes round down to
    // one hour.
    const qint64 now = QDateTime(QDate(2026, 3, 20), QTime(12, 0)).toMSecsSinceEpoch();
    const qint64 minute = 60 * 1000;
    const qint64 day = 24 * 60 * minute;
    const struct {
        qint64 time;
        QString expected;
    } cases[] = {
        {now - 59 * 1000, "刚刚"},
        {now + 5 * minute, "刚刚"},
        {now - 5 * minute, "5分钟前"},
        {now - 61 * minute, "1小时前"},
        {now - 6 * day, "6天前"},
        {QDateTime(QDate(2026, 3, 7), QTime(9, 0)).toMSecsSinceEpoch(), "3月7日"},
        {now - 8 * day, "3月12日"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatRelativeTime(c.time, now), c.expected) << c.expected.toStdString();
}

// A leading dot or a listed ending hides a name, whatever its case. A bare "db" has no dot before
// it and stays visible.
TEST(FileFormat, HiddenNames) {
    const struct {
        QString name;
        bool hidden;
    } cases[] = {
        {"REPORT.JSON", true}, {".hidden", true},    {"vontu_1_v2.db-wal", true}, {"x.db", true},
        {"x.db-shm", true},    {"im_2026.log", true}, {"a.lock", true},           {"report.pdf", false},
        {"notes", false},      {"db", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isHiddenDocumentName(c.name), c.hidden) << c.name.toStdString();
}

// Takes the extension without its dot, in either case; an empty or unknown one falls to other.
TEST(FileFormat, Families) {
    EXPECT_EQ(fileFamilyOf("PDF"), FileFamily::pdf);
    EXPECT_EQ(fileFamilyOf("docx"), FileFamily::word);
    EXPECT_EQ(fileFamilyOf("heic"), FileFamily::image);
    EXPECT_EQ(fileFamilyOf("7z"), FileFamily::archive);
    EXPECT_EQ(fileFamilyOf(""), FileFamily::other);
    EXPECT_EQ(fileFamilyOf("xyz"), FileFamily::other);
}

}  // namespace
}  // namespace vontu
