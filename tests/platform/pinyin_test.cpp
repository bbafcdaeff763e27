// Pinyin of names: whole runs of Han characters, one syllable per character, other characters kept.

#include "platform/pinyin.h"

#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The two operations the contacts index relies on, over the texts whose readings matter.
TEST(PinyinTest, ReadingsOfNames) {
    struct Case {
        QString text;
        QString withComma;
        QString initials;
    } cases[] = {
        {QStringLiteral("张三"), QStringLiteral("zhang,san"), QStringLiteral("zs")},
        // The reading of 重 depends on the next character: the run is read whole.
        {QStringLiteral("重庆"), QStringLiteral("chong,qing"), QStringLiteral("cq")},
        // 〇 lies outside the main block of Chinese characters but is one of them.
        {QStringLiteral("〇"), QStringLiteral("ling"), QStringLiteral("l")},
        // Other characters stay as they are, one part per run.
        {QStringLiteral("Ann李"), QStringLiteral("Ann,li"), QStringLiteral("Annl")},
        {QStringLiteral("张 Wei"), QStringLiteral("zhang, Wei"), QStringLiteral("z Wei")},
        {QStringLiteral("😀张"), QStringLiteral("😀,zhang"), QStringLiteral("😀z")},
        {QStringLiteral("007"), QStringLiteral("007"), QStringLiteral("007")},
        {QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pinyinOf(c.text, QStringLiteral(",")), c.withComma) << c.text.toStdString();
        EXPECT_EQ(pinyinInitialsOf(c.text), c.initials) << c.text.toStdString();
    }
    EXPECT_EQ(pinyinOf(QStringLiteral("张三"), QString()), QStringLiteral("zhangsan"));
}

// Every thread works on a clone of its own: readings on several threads at once agree with the
// main thread's.
TEST(PinyinTest, ThreadsReadAlike) {
    const QString expected = pinyinOf(QStringLiteral("欧阳重庆"), QStringLiteral(" "));
    QList<QFuture<QString>> runs;
    for (int i = 0; i < 8; ++i)
        runs.append(QtConcurrent::run([] {
            QString last;
            for (int n = 0; n < 200; ++n) last = pinyinOf(QStringLiteral("欧阳重庆"), QStringLiteral(" "));
            return last;
        }));
    for (auto& run : runs) EXPECT_EQ(run.result(), expected);
}

}  // namespace
}  // namespace vontu
