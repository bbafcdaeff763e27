#pragma once

#include "chat_list/conversation_row.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace vontu {

// What one step did to the list, for a view model that turns it into row signals.
struct ListChange {
    enum class Kind {
        fields,    // the row at index has new values
        moved,     // the row at from now stands at index
        inserted,  // a row was inserted at index
        removed,   // the row at index went
        reset,     // the whole list was replaced or re-sorted
    };
    Kind kind = Kind::reset;
    qsizetype index = -1;
    qsizetype from = -1;
    QString id;
};

// The conversations of the chats list in list order, with a lookup by id and a record of every
// change. A row in the list is never changed in place: it is replaced. Rows of a store read build
// their maps only when asked (at(), maps()); ordering and lookups read the rows' keys.
//
// Every row carries a revision: a live change (an event of the link, a user action) raises it to
// the list's newest. A store read remembers the revision at which it was issued; rows whose
// revision is newer when the answer arrives hold changes the answer does not know yet, and ids
// removed after that revision are gone although the answer still lists them.
class ConversationList final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QList<ConversationRow>& rows() const { return _rows; }
    // Every row's map, in list order (builds the maps not built yet).
    QList<QVariantMap> maps() const;
    qsizetype size() const { return _rows.size(); }
    bool isEmpty() const { return _rows.isEmpty(); }
    const ConversationRow& rowAt(qsizetype index) const { return _rows.at(index); }
    const QVariantMap& at(qsizetype index) const { return _rows.at(index).map(); }
    // The index of the map whose "id" (as text) is id; -1 when none is.
    qsizetype indexOf(const QString& id) const;
    bool contains(const QString& id) const { return indexOf(id) >= 0; }

    // The newest revision handed out so far; a store read takes it before it is issued.
    quint64 revision() const { return _revision; }
    quint64 revisionAt(qsizetype index) const { return _revisions.at(index); }
    // The revision at which the id was last removed, 0 when it never was.
    quint64 removedAt(const QString& id) const { return _removed.value(id, 0); }
    // Raises the revision of the row (a live change that the caller has already stored).
    void touch(qsizetype index) { _revisions[index] = ++_revision; }

    // Replaces the map at index. live: the change comes from an event or a user action.
    void replace(qsizetype index, QVariantMap map, bool live) { replace(index, ConversationRow(std::move(map)), live); }
    void replace(qsizetype index, ConversationRow row, bool live);
    void append(QVariantMap map, bool live) { insert(_rows.size(), ConversationRow(std::move(map)), live); }
    void append(ConversationRow row, bool live) { insert(_rows.size(), std::move(row), live); }
    void insert(qsizetype index, QVariantMap map, bool live) { insert(index, ConversationRow(std::move(map)), live); }
    void insert(qsizetype index, ConversationRow row, bool live);
    QVariantMap removeAt(qsizetype index);
    // Replaces the whole list; revisions carries one entry per row (0 for a plain read).
    void reset(QList<ConversationRow> rows, QList<quint64> revisions);
    void reset(const QList<QVariantMap>& maps, QList<quint64> revisions);

    // The full sort: pinned first, then newest first; equal maps keep their order.
    void sort();
    // Moves the map at index to its place in list order; returns its new index (index itself when
    // it is out of range or already in place).
    qsizetype reposition(qsizetype index);

signals:
    void changed(const vontu::ListChange& change);

private:
    void reindex(qsizetype from, qsizetype to);
    void rebuildIndex();

    QList<ConversationRow> _rows;
    QList<quint64> _revisions;
    // id -> the cell of its row; each cell holds the row's present index.
    QHash<QString, qsizetype*> _index;
    QList<std::shared_ptr<qsizetype>> _cells;
    QHash<QString, quint64> _removed;
    quint64 _revision = 0;
    bool _hasDuplicates = false;
};

}  // namespace vontu
