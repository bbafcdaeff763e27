#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vontu {

// Chinese to pinyin, without tone marks, over ICU's "Han-Latin; Latin-ASCII" transliterator.
//
// Building the transliterator costs about a tenth of a second and each name some tens of
// microseconds: call these from a worker thread, never from the main thread. The transliterator
// is built once, on the first call, and every thread works on a clone of its own, so the
// functions may run on several threads at once.

// A text read as pinyin: one part per Han character (its syllable, lower case) and one part per
// run of other characters (kept as it is), in text order. A run of Han characters is read
// whole, so that readings that depend on the next character hold (重庆 → chong qing).
struct PinyinReading {
    QStringList parts;
    QList<bool> isHan;  // per part

    // The parts joined by the separator.
    QString joined(const QString& separator) const;
    // Each Han part replaced by its first letter, the other parts kept, nothing between them.
    QString initials() const;
};

PinyinReading pinyinReadingOf(const QString& text);

// The text with each Chinese character replaced by its pinyin, other characters kept, the parts
// joined by the separator: pinyinOf("张三", ",") == "zhang,san".
QString pinyinOf(const QString& text, const QString& separator);
// The text with each Chinese character replaced by the first letter of its pinyin, other
// characters kept: pinyinInitialsOf("张三abc") == "zsabc". 〇 counts as Chinese.
QString pinyinInitialsOf(const QString& text);

// The same transliteration of the whole text at once, without the per-character split: what the
// index costs is measured against it.
QString transliterateToLatin(const QString& text);

}  // namespace vontu
