#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <optional>

namespace vontu {

// The 27 bucket keys of the contacts list: "A" to "Z", then "#" for every name whose initial is
// not a Latin letter.
const QStringList& bucketKeys();
constexpr int kBucketCount = 27;

// The contact map of one friend record: "id" (the friend's "userId"), "username" ("" when
// missing), "name" ("displayName", else "username", else "未知用户"; an empty text stays),
// "avatar" ("avatarUrl", else the placeholder), "friendshipId" (the record's "id"),
// "conversationId", and every other key of the record.
QVariantMap contactFromFriend(const QVariantMap& record);

// The bucket of a name: "#" for an empty name; a first code unit outside U+4E00..U+9FFF upper-cased;
// else the first letter of the pinyin of the first character; anything but "A" to "Z" gives "#".
// firstSyllable is that pinyin (callers that have the reading already pass it).
QString bucketOfName(const QString& name, const QString& firstSyllable);

// What the search looks in for one name, lower case: the name, its whole pinyin without
// separators and its pinyin initials; and the syllable that decides the bucket.
struct NameForms {
    QString lowerName;
    QString pinyin;
    QString initials;
    QString firstSyllable;
};
// Reads the name's pinyin: costly, run it on a worker thread.
NameForms nameFormsOf(const QString& name);

// One listed contact and the lower-cased texts a query is looked for in.
struct IndexedContact {
    QVariantMap contact;
    QString bucket;
    QString name;      // lower case
    QString username;  // lower case
    QString pinyin;    // lower case, no separators
    QString initials;  // lower case

    QString id() const { return contact.value(QStringLiteral("id")).toString(); }
    QString displayName() const;
};

// The contacts grouped by initial. Every list keeps the order of the friend records; no sorting
// happens inside a bucket.
struct ContactGroups {
    // Indexed like bucketKeys(): "A" (0) to "Z" (25), "#" (26).
    std::array<QList<IndexedContact>, kBucketCount> buckets;
    // Bucket after bucket with the keys in code-unit order: "#" first, then "A" to "Z". The
    // search filters this list.
    QList<IndexedContact> allContacts;

    const QList<IndexedContact>& bucket(const QString& key) const;
    // The keys of the non-empty buckets in the order the list shows its sections: "A" to "Z",
    // then "#".
    QStringList sectionKeys() const;
    int size() const { return static_cast<int>(allContacts.size()); }
};

// Groups the records: those without a "userId" (or with an empty one) are left out, and of two
// records of one user the first wins. Forms of names already read are taken from the cache,
// others are read and added to it. Pure: safe on a worker thread with a cache of its own.
ContactGroups groupFriends(const QList<QVariantMap>& records, QHash<QString, NameForms>* cache = nullptr);

// The search over the contacts.
struct ContactSearchResults {
    // Positions in contacts of those whose name, username, pinyin or pinyin initials contain the
    // query lower-cased and trimmed, in the order given; every position for an empty query.
    static QList<int> filter(const QList<IndexedContact>& contacts, const QString& query);
};

// The runs a name is drawn in for a query as typed (neither trimmed nor lower-cased): when the
// lower-cased name contains the lower-cased query, the text before the first occurrence, the
// occurrence (as long as the query) and the rest; otherwise the whole name plain.
struct HighlightedName {
    QString before;
    QString match;  // empty: nothing highlighted
    QString after;

    static HighlightedName of(const QString& name, const QString& query);
    bool highlighted() const { return !match.isEmpty(); }
};

// Builds the groups of friend lists on a worker thread, whole values in and out. The forms of
// names already read are kept for the next builds, so a list that changes a little costs little.
// A build that a newer one overtook ends without a result. Main thread only.
class ContactIndex final : public QObject {
    Q_OBJECT
public:
    explicit ContactIndex(QObject* parent = nullptr);
    ~ContactIndex() override;

    // The groups of the records, or nullopt when a later build was started before this one ended
    // (or the index was destroyed meanwhile).
    QCoro::Task<std::optional<ContactGroups>> build(QList<QVariantMap> records);

    int cachedNames() const { return static_cast<int>(_cache.size()); }

private:
    quint64 _generation = 0;
    QHash<QString, NameForms> _cache;
};

}  // namespace vontu
