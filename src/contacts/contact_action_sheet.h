#pragma once

#include "shell/sheet_frame.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QVariantMap>

#include <optional>

namespace vontu {

// The sheet of one contact that rises from the bottom: a handle, the contact's avatar and name,
// and the rows 发消息, 拨打电话, 添加到桌面 and 投诉. A tap beside it, Escape or a row closes it.
class ContactActionSheet final : public SheetFrame {
    Q_OBJECT
public:
    enum Action { sendMessage = 0, call = 1, addToDesktop = 2, report = 3 };

    explicit ContactActionSheet(const QVariantMap& contact, QWidget* parent = nullptr);
    QList<QAbstractButton*> rows() const { return _rows; }

protected:
    QWidget* firstFocus() const override;

private:
    QList<QAbstractButton*> _rows;
};

// Shows the sheet; the chosen row, or nullopt when it was dismissed.
QCoro::Task<std::optional<int>> showContactSheet(const QWidget* context, const QVariantMap& contact);

}  // namespace vontu
