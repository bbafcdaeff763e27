#pragma once

#include "contacts/contact_style.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

namespace vontu {

// One entry above the contact list: the glyph in a gradient box, the label, the red count when
// there is one, and a chevron. Named by its label.
class ContactsHeaderEntry final : public QAbstractButton {
    Q_OBJECT
public:
    ContactsHeaderEntry(ContactIcon icon, QColor top, QColor bottom, const QString& label, QWidget* parent = nullptr);
    void setBadge(std::optional<int> count);
    // "" without a badge; the count, or "99+" from 100 on.
    QString badgeText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ContactIcon _icon;
    QColor _top;
    QColor _bottom;
    std::optional<int> _badge;
    bool _hovered = false;
};

// 新的朋友 (with the pending-request count), 群聊 and 频道.
class ContactsHeader final : public QWidget {
    Q_OBJECT
public:
    explicit ContactsHeader(QWidget* parent = nullptr);
    void setPendingCount(int count);

    ContactsHeaderEntry* newFriends() const { return _newFriends; }
    ContactsHeaderEntry* groups() const { return _groups; }
    ContactsHeaderEntry* channels() const { return _channels; }
    QSize sizeHint() const override;

private:
    ContactsHeaderEntry* _newFriends;
    ContactsHeaderEntry* _groups;
    ContactsHeaderEntry* _channels;
};

// The badge of the 新的朋友 entry: none below 1, the count, "99+" from 100 on.
std::optional<int> pendingBadge(int count);

}  // namespace vontu
