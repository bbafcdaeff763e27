#pragma once

#include "message_views/mention_filter.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace vontu {

// One row of the picker, named by its text; a tap inserts the mention.
class MentionRow final : public QAbstractButton {
    Q_OBJECT
public:
    MentionRow(const MentionCandidate& candidate, bool everybody, QWidget* parent = nullptr);
    MentionCandidate candidate() const { return _candidate; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    MentionCandidate _candidate;
    bool _everybody;
};

// The members offered above the input after "@" in a group: "所有人" first for owners and
// administrators, then every other member whose name holds the typed text. At most 180 high; it
// scrolls beyond that, and takes no space when there is nothing to offer.
class MentionPicker final : public QWidget {
    Q_OBJECT
public:
    using OnSelected = std::function<void(const QString& userId, const QString& name)>;
    MentionPicker(QList<QVariantMap> members, QString myUserId, QString mentionQuery, OnSelected onMentionSelected,
                  bool canMentionAll, QWidget* parent = nullptr);

    // The input bar calls it on every change of the typed query (already in lower case).
    void setMentionQuery(const QString& query);
    void setMembers(QList<QVariantMap> members);
    QList<MentionRow*> rows() const { return _rows; }

    QSize sizeHint() const override;

private:
    void rebuild();

    QList<QVariantMap> _members;
    QString _myUserId;
    QString _query;
    OnSelected _onSelected;
    bool _canMentionAll;
    QScrollArea* _scroll;
    QWidget* _list;
    QVBoxLayout* _listLayout;
    QList<MentionRow*> _rows;
};

}  // namespace vontu
