#pragma once

#include "contacts/contact_index.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStackedWidget>

class QLabel;

namespace vontu {

class ContactPictureStore;

// The contacts a query matched, in the order of all contacts ("#" first), each with its name
// drawn in runs around the first occurrence of the query.
class ContactSearchModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ContactRole = Qt::UserRole + 1, HighlightRole };
    using QAbstractListModel::QAbstractListModel;

    void setResults(const QList<IndexedContact>* contacts, const QList<int>& positions, const QString& query);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QString query() const { return _query; }

private:
    QList<IndexedContact> _contacts;
    QString _query;
};

// The results, or "未找到联系人" when there are none.
class ContactSearchView final : public QStackedWidget {
    Q_OBJECT
public:
    explicit ContactSearchView(QWidget* parent = nullptr);

    void setResults(const QList<IndexedContact>& contacts, const QList<int>& positions, const QString& query);
    ContactSearchModel* model() const { return _model; }
    QListView* list() const { return _list; }
    QLabel* emptyLabel() const { return _emptyLabel; }
    bool showsEmpty() const { return currentWidget() == _empty; }

signals:
    void contactActivated(const QVariantMap& contact);

private:
    ContactSearchModel* _model;
    QListView* _list;
    QWidget* _listHolder = nullptr;
    QLabel* _emptyLabel = nullptr;  // before _empty, which fills it
    QWidget* _empty;
    ContactPictureStore* _pictures;
};

}  // namespace vontu
