#pragma once

#include "message_views/forward_rules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QScrollArea;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vontu {

class LocalDatabase;

// The page on which the user picks where to forward: the stored conversations (not the one the
// messages come from, no channels), narrowed by a search of the peer names, one target or several
// in the order they were picked. It sends nothing; it closes with the chosen rows.
class ForwardPicker final : public QWidget {
    Q_OBJECT
public:
    ForwardPicker(std::optional<QString> currentConversationId, bool allowMultiple, LocalDatabase* store, QWidget* parent = nullptr);

    // Pushes the picker on the root navigator above context; completes with the chosen rows (one
    // at most without allowMultiple), or none when it was closed without confirming.
    static QCoro::Task<std::optional<QList<QVariantMap>>> pick(QPointer<QWidget> context, std::optional<QString> currentConversationId,
                                                               bool allowMultiple, LocalDatabase* store);

    bool isLoading() const { return _loading; }
    QStringList shownNames() const;
    QPushButton* confirmButton() const { return _confirm; }
    QLineEdit* searchField() const { return _search; }
    // The rows handed in when no store is given (tests, previews).
    void setRows(const QList<QVariantMap>& storeRows);

private:
    QCoro::Task<> load();
    void refilter();
    void rebuildList();
    void confirm();

    std::optional<QString> _currentId;
    bool _multiple;
    LocalDatabase* _store;
    bool _loading = true;
    QList<QVariantMap> _conversations;
    QList<QVariantMap> _shown;
    ForwardSelection _selected;
    QLineEdit* _search = nullptr;
    QAction* _clear = nullptr;
    QWidget* _listHost = nullptr;
    QVBoxLayout* _list = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _spinner = nullptr;
    QWidget* _empty = nullptr;
    QLabel* _state = nullptr;
    QWidget* _stateLead = nullptr;
    QWidget* _stateStretch = nullptr;
    QPushButton* _confirm = nullptr;
};

}  // namespace vontu
