/*
 * Turns raw friend records into searchable contacts grouped by initial, and answers searches and
 * highlights over them. A build copies the cache of name forms to a worker, where groupFriends
 * drops repeats, derives the contact map, reads the pinyin of new names and files each entry in
 * its bucket. Back in the awaiting coroutine, the groups and the grown cache are kept if no newer
 * build has started. Filtering and highlighting work on the finished lower-cased texts and need no
 * further pinyin reading.
 */
#include "contacts/contact_index.h"

#include "contacts/contact_avatar_url.h"
#include "platform/pinyin.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace vontu {

namespace {

const QString kHash = QStringLiteral("#");
const QString kUnknownName = QStringLiteral("未知用户");
// The last index, 26, which is "#" in bucketKeys().
constexpr int kHashBucket = kBucketCount - 1;

// Absent, or present as JSON null.
bool missing(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    return it == map.constEnd() || it->isNull();
}

// "C" gives 2. A lower-case letter, a longer text or an empty one gives 26, so the result is a
// valid index for whatever key comes in.
int bucketIndex(const QString& key) {
    if (key.size() == 1 && key.at(0) >= QLatin1Char('A') && key.at(0) <= QLatin1Char('Z'))
        return key.at(0).unicode() - 'A';
    return kHashBucket;
}

}  // namespace

const QStringList& bucketKeys() {
    // Built once on first use. The order must match the indexes bucketIndex returns, because
    // sectionKeys pairs the two by position.
    static const QStringList keys = [] {
        QStringList out;
        for (char c = 'A'; c <= 'Z'; ++c) out.append(QString(QLatin1Char(c)));
        out.append(kHash);
        return out;
    }();
    return keys;
}

QVariantMap contactFromFriend(const QVariantMap& record) {
    // Starting from a copy keeps the record's other keys. The record's own "id" is overwritten: id
    // "f1" with userId "u7" becomes id "u7" and friendshipId "f1".
    QVariantMap contact = record;
    const QString userId = record.value(QStringLiteral("userId")).toString();
    contact.insert(QStringLiteral("id"), userId);
    const bool noUsername = missing(record, QStringLiteral("username"));
    const QString username = noUsername ? QString() : record.value(QStringLiteral("username")).toString();
    contact.insert(QStringLiteral("username"), username);
    QString name;
    if (!missing(record, QStringLiteral("displayName"))) {
        name = record.value(QStringLiteral("displayName")).toString();
    } else if (!noUsername) {
        name = username;
    } else {
        name = kUnknownName;
    }
    contact.insert(QStringLiteral("name"), name);
    contact.insert(QStringLiteral("avatar"), missing(record, QStringLiteral("avatarUrl"))
                                                 ? contactPlaceholderAvatarUrl(userId)
                                                 : record.value(QStringLiteral("avatarUrl")).toString());
    // Read from the record, since "id" in the contact already holds the user's id.
    contact.insert(QStringLiteral("friendshipId"), record.value(QStringLiteral("id")));
    contact.insert(QStringLiteral("conversationId"), record.value(QStringLiteral("conversationId")));
    return contact;
}

// "bob" gives "B", and "张" with the syllable "zhang" gives "Z". "élan" becomes "É", which is no
// key, so it goes to "#".
QString bucketOfName(const QString& name, const QString& firstSyllable) {
    if (name.isEmpty()) return kHash;
    const char16_t first = name.at(0).unicode();
    QString initial;
    if (first < 0x4E00 || first > 0x9FFF) {
        initial = QString(name.at(0)).toUpper();
    } else {
        if (firstSyllable.isEmpty()) return kHash;
        initial = QString(firstSyllable.at(0)).toUpper();
    }
    return bucketIndex(initial) == kHashBucket ? kHash : initial;
}

NameForms nameFormsOf(const QString& name) {
    const PinyinReading reading = pinyinReadingOf(name);
    NameForms forms;
    forms.lowerName = name.toLower();
    forms.pinyin = reading.joined(QString()).toLower();
    forms.initials = reading.initials().toLower();
    // Joining with commas keeps the syllables apart so that the first can be cut off: "zhang,san"
    // gives "zhang". Its case does not matter, as bucketOfName upper-cases the initial.
    forms.firstSyllable = reading.joined(QStringLiteral(",")).section(QLatin1Char(','), 0, 0);
    return forms;
}

QString IndexedContact::displayName() const {
    const QVariant name = contact.value(QStringLiteral("name"));
    return name.isNull() ? kUnknownName : name.toString();
}

const QList<IndexedContact>& ContactGroups::bucket(const QString& key) const {
    return buckets.at(static_cast<size_t>(bucketIndex(key)));
}

QStringList ContactGroups::sectionKeys() const {
    QStringList keys;
    for (int i = 0; i < kBucketCount; ++i)
        if (!buckets.at(static_cast<size_t>(i)).isEmpty()) keys.append(bucketKeys().at(i));
    return keys;
}

ContactGroups groupFriends(const QList<QVariantMap>& records, QHash<QString, NameForms>* cache) {
    ContactGroups groups;
    QSet<QString> seen;
    for (const QVariantMap& record : records) {
        const QString userId = record.value(QStringLiteral("userId")).toString();
        // The id is noted only when a record is accepted, so seen.size() is later the exact number
        // of contacts.
        if (userId.isEmpty() || seen.contains(userId)) continue;
        seen.insert(userId);
        IndexedContact entry;
        entry.contact = contactFromFriend(record);
        const QString name = entry.contact.value(QStringLiteral("name")).toString();
        NameForms forms;
        // The cache is keyed by the exact name, so friends with equal names share one reading. The
        // forms are copied out at once, because a later insert may move the cache's entries.
        if (cache) {
            auto it = cache->constFind(name);
            if (it == cache->constEnd()) it = cache->insert(name, nameFormsOf(name));
            forms = *it;
        } else {
            forms = nameFormsOf(name);
        }
        entry.bucket = bucketOfName(name, forms.firstSyllable);
        entry.name = forms.lowerName;
        entry.username = entry.contact.value(QStringLiteral("username")).toString().toLower();
        entry.pinyin = forms.pinyin;
        entry.initials = forms.initials;
        groups.buckets[static_cast<size_t>(bucketIndex(entry.bucket))].append(std::move(entry));
    }
    groups.allContacts.reserve(seen.size());
    // "#" comes first here but last in sectionKeys(). For "Bob", "1x" and "amy" this list is "1x",
    // "amy", "Bob", while the sections run A, B, "#".
    groups.allContacts.append(groups.buckets.at(kHashBucket));
    for (int i = 0; i < kHashBucket; ++i) groups.allContacts.append(groups.buckets.at(static_cast<size_t>(i)));
    return groups;
}

QList<int> ContactSearchResults::filter(const QList<IndexedContact>& contacts, const QString& query) {
    const QString q = query.toLower().trimmed();
    QList<int> out;
    // An empty query matches every contact, so the full size is reserved just for that case.
    out.reserve(q.isEmpty() ? contacts.size() : 0);
    for (qsizetype i = 0; i < contacts.size(); ++i) {
        const IndexedContact& c = contacts.at(i);
        if (q.isEmpty() || c.name.contains(q) || c.username.contains(q) || c.pinyin.contains(q) || c.initials.contains(q))
            out.append(static_cast<int>(i));
    }
    return out;
}

HighlightedName HighlightedName::of(const QString& name, const QString& query) {
    if (query.isEmpty()) return {name, {}, {}};
    // For "Alice" and "LI" the match is at 1, giving "A", "li" and "ce". The runs are cut from the
    // name itself and keep its capitals.
    const qsizetype at = name.toLower().indexOf(query.toLower());
    if (at < 0) return {name, {}, {}};
    // Lower-casing a few capitals changes the length: keep the runs inside the name.
    const qsizetype start = std::min(at, name.size());
    const qsizetype length = std::min(query.size(), name.size() - start);
    // "İİa" lower-cases to five units with "a" at 4. The start is held at 3, the name's size,
    // which leaves length 0 and a plain name.
    if (length <= 0) return {name, {}, {}};
    return {name.left(start), name.mid(start, length), name.mid(start + length)};
}

ContactIndex::ContactIndex(QObject* parent) : QObject(parent) {}

ContactIndex::~ContactIndex() = default;

QCoro::Task<std::optional<ContactGroups>> ContactIndex::build(QList<QVariantMap> records) {
    // The index may be destroyed while the worker runs, so after the await it is reached through
    // this pointer first.
    QPointer<ContactIndex> self(this);
    const quint64 generation = ++_generation;
    struct Built {
        ContactGroups groups;
        QHash<QString, NameForms> cache;
    };
    // The worker adds to its own copy of the cache; the copy replaces ours when the build is kept.
    // The job is named before the await: g++ 12 mishandles captures made inside an awaited
    // expression.
    auto job = [records = std::move(records), cache = _cache]() mutable {
        Built out;
        out.groups = groupFriends(records, &cache);
        out.cache = std::move(cache);
        return out;
    };
    QFuture<Built> running = QtConcurrent::run(std::move(job));
    Built built = co_await running;
    // If build 2 starts while build 1 runs, the first returns with generation 1 against 2 and
    // drops both its groups and its cache. The self check must come first, as the generation is a
    // member of the index.
    if (!self || generation != self->_generation) co_return std::nullopt;
    _cache = std::move(built.cache);
    co_return std::move(built.groups);
}

}  // namespace vontu
