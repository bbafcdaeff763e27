/*
 * Turns Chinese text into toneless pinyin with an ICU transliterator. The text is cut into
 * alternating runs of Han and other characters; Han runs are transliterated and split into one
 * syllable per character, other runs pass through, and the resulting parts are then joined or cut
 * down to initials. Threads share a single prototype, built once, and each works on its own clone.
 * Without ICU data the Han characters stand in for their own syllables.
 */
#include "platform/pinyin.h"

#include <QDebug>

#include <unicode/translit.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace vontu {

namespace {

const char16_t* kTransform = u"Han-Latin; Latin-ASCII";

// The one transliterator every thread clones; nullptr when ICU cannot build it (no data), and
// then Han characters stay as they are.
const icu::Transliterator* prototype() {
    // call_once counts a failed build as done, so the failure is final for the process and later
    // callers get nullptr at once.
    static std::unique_ptr<icu::Transliterator> built;
    static std::once_flag once;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        built.reset(icu::Transliterator::createInstance(icu::UnicodeString(kTransform), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            qWarning("[Pinyin] no transliterator: %s", u_errorName(status));
            built.reset();
        }
    });
    return built.get();
}

icu::Transliterator* threadTransliterator() {
    // A transliterator is not safe for use by two threads at once; cloning it is cheap next to
    // building it.
    thread_local std::unique_ptr<icu::Transliterator> mine;
    // A thread clones on its first call and keeps the clone until it ends. The lock stops two
    // threads from cloning the shared prototype at the same time; later calls never reach it.
    if (!mine) {
        const icu::Transliterator* proto = prototype();
        if (!proto) return nullptr;
        static std::mutex cloning;
        std::lock_guard lock(cloning);
        mine.reset(proto->clone());
    }
    return mine.get();
}

bool isHan(char32_t cp) {
    UErrorCode status = U_ZERO_ERROR;
    // Goes by the Unicode script, so characters outside the basic plane can count, while
    // punctuation such as "，" does not.
    return uscript_getScript(static_cast<UChar32>(cp), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

QString transliterate(icu::Transliterator* t, const QString& text) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    t->transliterate(u);
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

QStringList syllablesOf(const QString& latin) {
    QStringList out = latin.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& s : out) s = s.trimmed();
    out.removeAll(QString());
    return out;
}

// Appends one syllable per Han character of the run.
void readHanRun(const QString& run, const QList<QString>& characters, PinyinReading& out) {
    icu::Transliterator* t = threadTransliterator();
    if (t) {
        const QStringList whole = syllablesOf(transliterate(t, run));
        // Syllables can be assigned to characters only when the counts agree. 重庆 gives "chong
        // qing", two for two, and is taken; any other count falls through to the slower loop,
        // which loses the context of neighbouring characters.
        if (whole.size() == characters.size()) {
            for (const QString& s : whole) {
                out.parts.append(s);
                out.isHan.append(true);
            }
            return;
        }
    }
    // The reading of the whole run did not split into one syllable per character: read them one
    // at a time.
    for (const QString& c : characters) {
        QString syllable = c;
        if (t) {
            const QStringList one = syllablesOf(transliterate(t, c));
            if (!one.isEmpty()) syllable = one.join(QString());
        }
        out.parts.append(syllable);
        out.isHan.append(true);
    }
}

}  // namespace

QString PinyinReading::joined(const QString& separator) const {
    return parts.join(separator);
}

QString PinyinReading::initials() const {
    QString out;
    // The two lists run in parallel. For 张三abc the parts are zhang, san, abc with flags true,
    // true, false, so z, s and the whole of abc are appended.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& p = parts.at(i);
        if (!isHan.at(i)) {
            out += p;
        } else if (!p.isEmpty()) {
            // A character without a reading keeps itself whole (two code units outside the
            // basic plane).
            out += p.at(0).isHighSurrogate() ? p.left(2) : p.left(1);
        }
    }
    return out;
}

// Each kind of run is flushed before a character of the other kind is added, so at most one buffer
// holds text at a time. This keeps the parts in text order, and makes the order of the two final
// flushes irrelevant.
PinyinReading pinyinReadingOf(const QString& text) {
    PinyinReading out;
    QString other;
    QString hanRun;
    QList<QString> hanCharacters;
    auto flushOther = [&] {
        if (other.isEmpty()) return;
        out.parts.append(other);
        out.isHan.append(false);
        other.clear();
    };
    auto flushHan = [&] {
        if (hanRun.isEmpty()) return;
        readHanRun(hanRun, hanCharacters, out);
        hanRun.clear();
        hanCharacters.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        char32_t cp = text.at(i).unicode();
        qsizetype width = 1;
        // A lone surrogate fails this test and passes as a single non-Han unit, unchanged.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        const QString character = text.mid(i, width);
        if (isHan(cp)) {
            flushOther();
            hanRun += character;
            hanCharacters.append(character);
        } else {
            flushHan();
            other += character;
        }
        i += width;
    }
    flushHan();
    flushOther();
    return out;
}

QString pinyinOf(const QString& text, const QString& separator) {
    return pinyinReadingOf(text).joined(separator);
}

QString pinyinInitialsOf(const QString& text) {
    return pinyinReadingOf(text).initials();
}

QString transliterateToLatin(const QString& text) {
    icu::Transliterator* t = threadTransliterator();
    return t ? transliterate(t, text) : text;
}

}  // namespace vontu
