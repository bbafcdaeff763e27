#pragma once

#include <QAbstractItemView>
#include <QModelIndex>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace vontu {

// What screen readers (and the tests that drive the program through the accessibility bus) see
// of an item view whose rows are painted by a delegate: the widgets laid over its viewport (a
// block of entries above the rows), then one list item per exposed row, named by the row's
// Qt::AccessibleTextRole (else its display text), described by Qt::AccessibleDescriptionRole,
// with the row's actions. Qt's own interface of a list shows the rows but never the widgets
// standing in the viewport, and gives rows no actions of their own.
struct ItemAccess {
    // Widgets over the viewport that come before the rows on the accessibility tree.
    QList<QPointer<QWidget>> leading;
    // Whether a row is a list item; default: it has a name.
    std::function<bool(const QModelIndex&)> exposed;
    // The actions of a row, its default first; default: "Press" for every row.
    std::function<QStringList(const QModelIndex&)> actions;
    // Runs an action on the next loop turn (the view may be gone by then: the index is checked);
    // default: "Press" emits the view's activated().
    std::function<void(const QModelIndex&, const QString& action)> trigger;
};

// Gives the view the interface above for the rest of its life. Call it once, as soon as the
// view has its model.
void exposeItems(QAbstractItemView* view, ItemAccess access);

}  // namespace vontu
