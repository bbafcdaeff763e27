#pragma once

#include "contacts/contact_style.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace vontu {

// A settings row: the icon in a tinted square, the title, the grey subtitle and a chevron; the
// whole row is the control. Its accessible name is the title.
class ContactSettingRow final : public QAbstractButton {
    Q_OBJECT
public:
    ContactSettingRow(ContactIcon icon, const QColor& tint, const QString& title, const QString& subtitle,
                      QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    QString title() const { return text(); }
    QString subtitle() const { return _subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ContactIcon _icon;
    QColor _tint;
    QString _subtitle;
    bool _hovered = false;
};

// A row with a title and a switch; the row is the checkable control, named by its title.
class ContactSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ContactSwitch(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A thin line between rows, starting indent pixels from the left.
QWidget* contactDivider(int indent, QWidget* parent = nullptr);

}  // namespace vontu
