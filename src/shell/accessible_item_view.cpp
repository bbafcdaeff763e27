/*
 * Gives item views an accessibility tree of their own. exposeItems stores an ItemAccess per view
 * in a process-wide registry and installs a factory; when Qt asks for a view's interface, the
 * factory builds an ItemViewInterface, whose children are the leading widgets first and the
 * exposed rows after them. A row's ItemInterface is made on first request and registered with Qt,
 * and the view's interface keeps its id so that it can delete it when the model's shape changes.
 * Row actions consult the registry again and run from the event loop.
 */
#include "shell/accessible_item_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QWindow>

#include <optional>

namespace vontu {
namespace {

// Keyed by address, so an entry has to go when its view does; otherwise a later object at the same
// address would inherit it. exposeItems connects destroyed() for this.
QHash<QObject*, ItemAccess>& registry() {
    static QHash<QObject*, ItemAccess> views;
    return views;
}

// The result points into the hash and holds only until the registry next changes, so use it at
// once and do not store it. Null when the view is not registered.
const ItemAccess* accessOf(const QAbstractItemView* view) {
    const auto it = registry().constFind(const_cast<QAbstractItemView*>(view));
    return it == registry().constEnd() ? nullptr : &it.value();
}

QString nameOf(const QModelIndex& index) {
    const QString accessible = index.data(Qt::AccessibleTextRole).toString();
    return accessible.isEmpty() ? index.data(Qt::DisplayRole).toString() : accessible;
}

bool isExposed(const ItemAccess& access, const QModelIndex& index) {
    return access.exposed ? access.exposed(index) : !nameOf(index).isEmpty();
}

QStringList actionsOf(const ItemAccess& access, const QModelIndex& index) {
    return access.actions ? access.actions(index) : QStringList{QAccessibleActionInterface::pressAction()};
}

// One row. Holds the view weakly: a screen reader may keep the interface after the row or the
// view is gone, and then it is invalid rather than dangling.
class ItemInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The row is kept as a plain number, which does not follow insertions or removals. That works
    // because the view's interface deletes its row interfaces whenever rows are inserted, removed
    // or moved.
    ItemInterface(QAbstractItemView* view, int row) : _view(view), _row(row) {}

    bool isValid() const override { return index().isValid(); }
    // No QObject stands behind a row. indexOfChild relies on this null to tell rows from leading
    // widgets.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return _view && _view->window() ? _view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return _view ? QAccessible::queryAccessibleInterface(_view) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const QModelIndex at = index();
        if (!at.isValid()) return {};
        if (t == QAccessible::Name) return nameOf(at);
        if (t == QAccessible::Description) return at.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const QModelIndex at = index();
        if (!at.isValid()) return {};
        // visualRect is in viewport coordinates, so the mapping goes through the viewport; mapping
        // through the view would be off by its frame or header.
        const QRect local = _view->visualRect(at);
        return {_view->viewport()->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const QModelIndex at = index();
        if (!at.isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.focused = _view->hasFocus() && _view->currentIndex() == at;
        if (QItemSelectionModel* selection = _view->selectionModel()) {
            s.selectable = _view->selectionMode() != QAbstractItemView::NoSelection;
            s.selected = selection->isSelected(at);
        }
        s.invisible = !_view->isVisible();
        // A row scrolled out of the viewport stays in the tree and is only marked, so a reader can
        // still reach it.
        s.offscreen = !_view->viewport()->rect().intersects(_view->visualRect(at));
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        const QModelIndex at = index();
        const ItemAccess* access = _view ? accessOf(_view) : nullptr;
        return at.isValid() && access ? actionsOf(*access, at) : QStringList{};
    }
    void doAction(const QString& name) override {
        // actionNames() is empty for a gone view or an invalid row, so this test also guarantees
        // that view and index are usable below.
        if (!actionNames().contains(name)) return;
        // The action may open a page that replaces the view; it runs after the accessibility
        // call has returned, with the row looked up again.
        QPointer<QAbstractItemView> view = _view;
        // Unlike _row, this index follows its row until the queued call runs: if a row is inserted
        // above row 3, the action reaches the same item, now at row 4.
        const QPersistentModelIndex at(index());
        QMetaObject::invokeMethod(
            view.data(),
            [view, at, name] {
                if (!view || !at.isValid()) return;
                const ItemAccess* access = accessOf(view);
                if (!access) return;
                if (access->trigger) access->trigger(at, name);
                else if (name == QAccessibleActionInterface::pressAction()) emit view->activated(at);
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QModelIndex index() const {
        // Checked on each call, since the model may have shrunk or been taken away since this
        // interface was made. Only column 0 under the view's root index is represented.
        if (!_view || !_view->model() || _row >= _view->model()->rowCount(_view->rootIndex())) return {};
        return _view->model()->index(_row, 0, _view->rootIndex());
    }

    QPointer<QAbstractItemView> _view;
    int _row;
};

// The view: its own widget interface (name, state, geometry) with the leading widgets and the
// exposed rows as children. The list of exposed rows is worked out on first need and dropped on
// every change of the model's shape; the row interfaces go with it.
class ItemViewInterface final : public QAccessibleWidget {
public:
    explicit ItemViewInterface(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}
    // The model's connections capture this but have the view as their context, so they would
    // outlive this object and call into it; they are cut before the rows are dropped.
    ~ItemViewInterface() override {
        disconnectModel();
        dropRows();
    }

    int childCount() const override { return static_cast<int>(leading().size() + rows().size()); }

    // Child numbers cover the leading widgets first, then positions in the exposed list, not model
    // rows. With two leading widgets and exposed rows 0, 2 and 5, child(3) is position 1 of that
    // list, which is row 2.
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> widgets = leading();
        if (index < 0) return nullptr;
        if (index < widgets.size()) return QAccessible::queryAccessibleInterface(widgets.at(index));
        // Has to come before the lookup in _items: rows() notices a changed model and then empties
        // _items, so a lookup made earlier could find an interface of the old model.
        const QList<int>& exposed = rows();
        const qsizetype at = index - widgets.size();
        if (at >= exposed.size()) return nullptr;
        const int row = exposed.at(at);
        auto it = _items.constFind(row);
        if (it != _items.constEnd()) return QAccessible::accessibleInterface(it.value());
        auto* item = new ItemInterface(itemView(), row);
        // Registering hands the interface to Qt's cache, which owns it from here on; only the id
        // is kept, and dropRows deletes through it.
        _items.insert(row, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    // The inverse of child(): in the example there, the interface of row 2 gives 2 + 1 = 3.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        const QList<QWidget*> widgets = leading();
        if (QObject* object = child->object()) {
            for (int i = 0; i < widgets.size(); ++i)
                if (widgets.at(i) == object) return i;
            return -1;
        }
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        for (auto it = _items.constBegin(); it != _items.constEnd(); ++it) {
            if (it.value() != id) continue;
            // After a data change a row may keep its interface and yet no longer be exposed; it
            // then has no child number and gives -1.
            const qsizetype at = rows().indexOf(it.key());
            return at < 0 ? -1 : static_cast<int>(widgets.size() + at);
        }
        return -1;
    }

    // The first hit wins, and leading widgets come first, so a widget laid over the viewport is
    // found before a row beneath it.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }

private:
    QAbstractItemView* itemView() const { return static_cast<QAbstractItemView*>(widget()); }

    QList<QWidget*> leading() const {
        QList<QWidget*> widgets;
        if (const ItemAccess* access = accessOf(itemView()))
            for (const QPointer<QWidget>& w : access->leading)
                if (w && !w->isHidden()) widgets.append(w);
        return widgets;
    }

    const QList<int>& rows() const {
        // Comes before the cached list is used, so that a list built from a previous model is
        // never returned.
        watchModel();
        if (_rows) return *_rows;
        QList<int> exposed;
        const ItemAccess* access = accessOf(itemView());
        QAbstractItemModel* model = itemView()->model();
        if (access && model) {
            const int count = model->rowCount(itemView()->rootIndex());
            for (int row = 0; row < count; ++row)
                if (isExposed(*access, model->index(row, 0, itemView()->rootIndex()))) exposed.append(row);
        }
        _rows = std::move(exposed);
        return *_rows;
    }

    // A view has no signal for a replaced model, so the model is compared on each use of the rows.
    // On a change the old connections and interfaces go first, then the new model is watched.
    void watchModel() const {
        QAbstractItemModel* model = itemView()->model();
        if (model == _model) return;
        disconnectModel();
        dropRows();
        _model = model;
        if (!model) return;
        const auto drop = [this] { dropRows(); };
        _connections = {
            QObject::connect(model, &QAbstractItemModel::rowsInserted, itemView(), drop),
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, itemView(), drop),
            QObject::connect(model, &QAbstractItemModel::rowsMoved, itemView(), drop),
            QObject::connect(model, &QAbstractItemModel::modelReset, itemView(), drop),
            QObject::connect(model, &QAbstractItemModel::layoutChanged, itemView(), drop),
            // New texts keep the rows' interfaces; only which rows are items may change.
            QObject::connect(model, &QAbstractItemModel::dataChanged, itemView(), [this] { _rows.reset(); }),
        };
    }

    void disconnectModel() const {
        for (const QMetaObject::Connection& c : _connections) QObject::disconnect(c);
        _connections.clear();
    }

    // Clears the list and the interfaces together, because after a change of shape the row numbers
    // in both may mean other items.
    void dropRows() const {
        _rows.reset();
        for (QAccessible::Id id : std::as_const(_items)) QAccessible::deleteAccessibleInterface(id);
        _items.clear();
    }

    mutable QPointer<QAbstractItemModel> _model;
    mutable QList<QMetaObject::Connection> _connections;
    // No value means not worked out yet; an empty list is a valid result for a view without
    // exposed rows and is kept as such.
    mutable std::optional<QList<int>> _rows;
    // Keyed by model row, not by child number, so entries stay right when only the exposed list is
    // worked out again.
    mutable QHash<int, QAccessible::Id> _items;
};

QAccessibleInterface* makeInterface(const QString&, QObject* object) {
    // A view being destroyed is no longer one (its widget part asks on its way out).
    auto* view = qobject_cast<QAbstractItemView*>(object);
    // Null leaves the object to the other factories, so views that were not passed to exposeItems
    // keep their usual interface.
    if (!view || !registry().contains(object)) return nullptr;
    return new ItemViewInterface(view);
}

}  // namespace

void exposeItems(QAbstractItemView* view, ItemAccess access) {
    // The static initializer runs once per process, so the factory is installed a single time
    // however many views are exposed.
    static const bool installed = [] {
        QAccessible::installFactory(&makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
    const bool known = registry().contains(view);
    // Has to precede the query below, which may call the factory, and that refuses a view not in
    // the registry. A second call for the same view replaces its entry without connecting
    // destroyed() again.
    registry().insert(view, std::move(access));
    if (!known) QObject::connect(view, &QObject::destroyed, [view] { registry().remove(view); });
    // An interface Qt made before this call (an accessibility event during construction) would
    // stay cached for the view's life; it gives way to ours.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(view);
    if (existing && !dynamic_cast<ItemViewInterface*>(existing))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

}  // namespace vontu
