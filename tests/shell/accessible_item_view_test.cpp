#include "shell/accessible_item_view.h"

#include <QAccessible>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

QStringList childNames(QWidget* view) {
    QStringList names;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
    for (int i = 0; i < iface->childCount(); ++i) names << iface->child(i)->text(QAccessible::Name);
    return names;
}

// A list whose rows are painted by a delegate, with a block of entries standing in its viewport:
// screen readers find the entries first, then the rows with their names, and work the rows by
// their actions; the tree follows the model.
struct ExposedList {
    QStringListModel model{QStringList{QStringLiteral("header"), QStringLiteral("Alice"), QStringLiteral("Bob")}};
    QListView view;
    QPushButton* entry = new QPushButton(QStringLiteral("新的朋友"), view.viewport());
    QList<QPair<QString, QString>> triggered;

    ExposedList() {
        view.setModel(&model);
        // An interface made before the rows were exposed must not stay.
        QAccessible::queryAccessibleInterface(&view);
        exposeItems(&view, {{entry},
                            [](const QModelIndex& i) { return i.row() > 0; },
                            [](const QModelIndex& i) {
                                return i.data().toString() == QLatin1String("Bob")
                                           ? QStringList{QAccessibleActionInterface::pressAction()}
                                           : QStringList{QAccessibleActionInterface::pressAction(),
                                                         QAccessibleActionInterface::showMenuAction()};
                            },
                            [this](const QModelIndex& i, const QString& action) {
                                triggered.append({i.data().toString(), action});
                            }});
        view.resize(200, 200);
        view.show();
    }
};

TEST(AccessibleItemView, EntriesThenNamedRowsFollowingTheModel) {
    ExposedList list;
    EXPECT_EQ(childNames(&list.view), (QStringList{"新的朋友", "Alice", "Bob"}));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&list.view);
    EXPECT_EQ(iface->child(0)->object(), list.entry);
    EXPECT_EQ(iface->indexOfChild(iface->child(2)), 2);
    EXPECT_EQ(iface->child(1)->role(), QAccessible::ListItem);

    list.model.setStringList({QStringLiteral("header"), QStringLiteral("Carol")});
    EXPECT_EQ(childNames(&list.view), (QStringList{"新的朋友", "Carol"}));
    list.entry->hide();
    EXPECT_EQ(childNames(&list.view), (QStringList{"Carol"}));
}

TEST(AccessibleItemView, RowActionsRunOnTheNextTurnAndNotAfterTheRowIsGone) {
    ExposedList list;
    QAccessibleInterface* alice = QAccessible::queryAccessibleInterface(&list.view)->child(1);
    ASSERT_NE(alice->actionInterface(), nullptr);
    EXPECT_EQ(alice->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()}));
    alice->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(list.triggered.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(list.triggered.size(), 1);
    EXPECT_EQ(list.triggered.first(), qMakePair(QStringLiteral("Alice"), QAccessibleActionInterface::showMenuAction()));

    // Bob has no menu; an action the row does not list does nothing.
    QAccessibleInterface* bob = QAccessible::queryAccessibleInterface(&list.view)->child(2);
    bob->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    bob->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    list.model.removeRows(1, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(list.triggered.size(), 1);
}

// Without a trigger, pressing a row activates it as Enter would.
TEST(AccessibleItemView, PressActivatesByDefault) {
    QStringListModel model({QStringLiteral("Alice")});
    QListView view;
    view.setModel(&model);
    exposeItems(&view, {});
    QSignalSpy activated(&view, &QAbstractItemView::activated);
    QAccessible::queryAccessibleInterface(&view)->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.first().first().value<QModelIndex>().row(), 0);
}

}  // namespace
}  // namespace vontu
