#pragma once

#include "chat_list/conversation_list.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>

#include <functional>

namespace vontu {

class Timer;

// The chats list as a list model, fed by the change records of a ConversationList: a changed row
// repaints that row alone, a moved, inserted or removed row is moved, inserted or removed. A reset
// or re-sort of the whole list waits 100 ms, so that a burst of them costs one relayout, which
// keeps the rows the view held (scroll position and selection follow them by id).
//
// Rows below the conversations: one more while the list has more pages (the loading row).
class ConversationListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        MapRole = Qt::UserRole + 1,  // the conversation map
        IdRole,                      // its "id" as text
        LoadingRowRole,              // true for the trailing row while more pages exist
    };
    static constexpr int kCoalesceMs = 100;

    explicit ConversationListModel(ConversationList* list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Whether the list has more pages (adds the loading row).
    void setHasMore(bool hasMore);
    bool hasMore() const { return _hasMore; }
    int conversationCount() const { return static_cast<int>(_rows.size()); }
    const QVariantMap& mapAt(int row) const { return _rows.at(row).map(); }
    int rowOf(const QString& id) const;
    // The clock the time texts read; the system clock when none is set.
    void setNow(std::function<QDateTime()> now) { _now = std::move(now); }
    QDateTime now() const;
    // Applies a waiting reset at once (tests, and before a view is first shown).
    void flush();
    bool resetPending() const;
    // Rows told to views as changed since the last call (for measuring repaint work).
    int takeChangedRowCount();

private:
    void onChange(const ListChange& change);
    void applyReset();

    QPointer<ConversationList> _list;
    // What the views were last told: the list as of the last change record applied.
    QList<ConversationRow> _rows;
    QStringList _ids;
    bool _hasMore = false;
    Timer* _resetTimer;
    std::function<QDateTime()> _now;
    int _changedRows = 0;
};

}  // namespace vontu
