// The ordered list: full sort and single-row moves, lookups that follow every move, the change
// records a view model turns into row signals, and the revisions that guard live changes.

#include "chat_list/conversation_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace vontu {
namespace {

QVariantMap row(const QString& id, qint64 time, bool pinned = false) {
    return {{"id", id}, {"lastMessageTime", time}, {"pinned", pinned}};
}

QStringList ids(const ConversationList& list) {
    QStringList out;
    for (const QVariantMap& m : list.maps()) out << m.value("id").toString();
    return out;
}

// Every index the lookup gives must point at the map of that id.
void expectIndexConsistent(const ConversationList& list) {
    for (qsizetype i = 0; i < list.size(); ++i) EXPECT_EQ(list.indexOf(list.at(i).value("id").toString()), i);
}

struct Recorder {
    explicit Recorder(ConversationList& list) {
        QObject::connect(&list, &ConversationList::changed, &list, [this](const ListChange& c) { changes.push_back(c); });
    }
    std::vector<ListChange> changes;
};

ConversationList& filled(ConversationList& list, const QList<QVariantMap>& maps) {
    list.reset(maps, {});
    return list;
}

// Pinned first, then newest; ties keep their order; a list already in order records nothing.
TEST(ConversationListTest, FullSort) {
    ConversationList list;
    filled(list, {row("a", 10), row("b", 30), row("p", 5, true), row("c", 30), row("q", 50, true), row("d", 0)});
    Recorder rec(list);
    list.sort();
    EXPECT_EQ(ids(list), (QStringList{"q", "p", "b", "c", "a", "d"}));
    ASSERT_EQ(rec.changes.size(), 1u);
    EXPECT_EQ(rec.changes[0].kind, ListChange::Kind::reset);
    expectIndexConsistent(list);
    list.sort();
    EXPECT_EQ(rec.changes.size(), 1u);
}

struct MoveCase {
    const char* name;
    QList<QVariantMap> before;
    qsizetype index;
    QVariantMap changedTo;  // the map put at index before repositioning
    QStringList after;
};

// A single row goes to its place: an unpinned row passes the pinned ones and lands ahead of rows
// with its own time; a pinned row stays above every unpinned one.
TEST(ConversationListTest, Reposition) {
    const QList<QVariantMap> base{row("p1", 100, true), row("p2", 50, true), row("a", 40), row("b", 30), row("c", 20)};
    const MoveCase cases[] = {
        {"newest unpinned goes below the pinned", base, 4, row("c", 90), {"p1", "p2", "c", "a", "b"}},
        {"equal time lands first among unpinned", base, 3, row("b", 40), {"p1", "p2", "b", "a", "c"}},
        {"pinned with an old time stays above unpinned", base, 1, row("p2", 1, true), {"p1", "p2", "a", "b", "c"}},
        {"pinned newest goes to the top", base, 1, row("p2", 200, true), {"p2", "p1", "a", "b", "c"}},
        {"older goes down", base, 2, row("a", 10), {"p1", "p2", "b", "c", "a"}},
        {"in place stays", base, 3, row("b", 30), {"p1", "p2", "a", "b", "c"}},
    };
    for (const MoveCase& c : cases) {
        ConversationList list;
        filled(list, c.before);
        list.replace(c.index, c.changedTo, true);
        Recorder rec(list);
        const qsizetype to = list.reposition(c.index);
        EXPECT_EQ(ids(list), c.after) << c.name;
        EXPECT_EQ(list.at(to).value("id"), c.changedTo.value("id")) << c.name;
        expectIndexConsistent(list);
        if (to != c.index) {
            ASSERT_EQ(rec.changes.size(), 1u) << c.name;
            EXPECT_EQ(rec.changes[0].kind, ListChange::Kind::moved);
            EXPECT_EQ(rec.changes[0].from, c.index);
            EXPECT_EQ(rec.changes[0].index, to);
        } else {
            EXPECT_TRUE(rec.changes.empty()) << c.name;
        }
    }
    ConversationList list;
    filled(list, base);
    EXPECT_EQ(list.reposition(-1), -1);
    EXPECT_EQ(list.reposition(5), 5);
    EXPECT_EQ(ids(list), (QStringList{"p1", "p2", "a", "b", "c"}));
}

// Insertions and removals report their row and keep the lookup right for the rows after them;
// a removal is remembered with its revision so that an older store read cannot bring it back.
TEST(ConversationListTest, InsertRemoveAndRevisions) {
    ConversationList list;
    filled(list, {row("a", 3), row("b", 2), row("c", 1)});
    Recorder rec(list);
    const quint64 issued = list.revision();
    list.insert(1, row("x", 5), true);
    EXPECT_EQ(ids(list), (QStringList{"a", "x", "b", "c"}));
    expectIndexConsistent(list);
    EXPECT_GT(list.revisionAt(1), issued);
    EXPECT_EQ(list.revisionAt(0), 0u);

    const QVariantMap gone = list.removeAt(0);
    EXPECT_EQ(gone.value("id").toString(), "a");
    EXPECT_EQ(list.indexOf("a"), -1);
    EXPECT_GT(list.removedAt("a"), issued);
    EXPECT_EQ(list.removedAt("b"), 0u);
    expectIndexConsistent(list);

    list.replace(1, row("b", 9), false);
    EXPECT_EQ(list.revisionAt(1), 0u);  // a merge of stored or listed rows is not a live change
    list.touch(1);
    EXPECT_EQ(list.revisionAt(1), list.revision());

    ASSERT_EQ(rec.changes.size(), 3u);
    EXPECT_EQ(rec.changes[0].kind, ListChange::Kind::inserted);
    EXPECT_EQ(rec.changes[0].index, 1);
    EXPECT_EQ(rec.changes[1].kind, ListChange::Kind::removed);
    EXPECT_EQ(rec.changes[1].id, "a");
    EXPECT_EQ(rec.changes[2].kind, ListChange::Kind::fields);
    EXPECT_EQ(rec.changes[2].index, 1);
}

// An id held twice is found at its first row, and at the other once the first goes.
TEST(ConversationListTest, DuplicateIdFoundAtFirstRow) {
    ConversationList list;
    filled(list, {row("a", 3), row("b", 2), row("a", 1)});
    EXPECT_EQ(list.indexOf("a"), 0);
    list.removeAt(0);
    EXPECT_EQ(list.indexOf("a"), 1);
    EXPECT_EQ(list.indexOf("b"), 0);
    list.insert(0, row("c", 9), true);
    EXPECT_EQ(list.indexOf("a"), 2);
    EXPECT_EQ(list.indexOf("c"), 0);
}

// A full sort carries each row's revision along with it.
TEST(ConversationListTest, SortKeepsRevisionsWithTheirRows) {
    ConversationList list;
    filled(list, {row("a", 1), row("b", 2)});
    list.touch(0);
    const quint64 r = list.revisionAt(0);
    list.sort();
    EXPECT_EQ(ids(list), (QStringList{"b", "a"}));
    EXPECT_EQ(list.revisionAt(1), r);
    EXPECT_EQ(list.revisionAt(0), 0u);
}

}  // namespace
}  // namespace vontu
