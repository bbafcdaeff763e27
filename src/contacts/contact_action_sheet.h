#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QVariantMap>
#include <QWidget>

#include <optional>

namespace vontu {

class ClockAnimation;

// The sheet of one contact that rises from the bottom: a handle, the contact's avatar and name,
// and the rows 发消息, 拨打电话, 添加到桌面 and 投诉. A tap beside it, Escape or a row closes it.
class ContactActionSheet final : public QWidget {
    Q_OBJECT
public:
    enum Action { sendMessage = 0, call = 1, addToDesktop = 2, report = 3 };

    explicit ContactActionSheet(const QVariantMap& contact, QWidget* parent = nullptr);
    QList<QAbstractButton*> rows() const { return _rows; }
    QWidget* panel() const { return _panel; }
    QSize sizeHint() const override;

    void choose(std::optional<int> action);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placePanel();

    QWidget* _panel;
    QList<QAbstractButton*> _rows;
    ClockAnimation* _rise;
    bool _closing = false;
};

// Shows the sheet; the chosen row, or nullopt when it was dismissed.
QCoro::Task<std::optional<int>> showContactSheet(const QWidget* context, const QVariantMap& contact);

}  // namespace vontu
