#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace vontu {

// The dialogs of the contact pages. Each is shown with showAppDialog; a tap beside it does not
// close it. Texts from outside (names) are plain text.

// The frame they share: the title, a body and the two actions at the bottom right.
class ContactDialog final : public QWidget {
    Q_OBJECT
public:
    enum class Confirm { primary, destructive, plain };
    ContactDialog(const QString& title, QWidget* body, const QString& cancelLabel, const QString& confirmLabel, Confirm style,
                  bool confirmIsDefault, QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return _cancel; }
    QPushButton* confirmButton() const { return _confirm; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* _cancel;
    QPushButton* _confirm;
};

// "发送好友请求": the verification text, filled with the greeting each time, at most maxCharacters
// characters (input beyond is cut), up to three lines. The text trimmed of surrounding white
// space when "发送" closed it, nullopt for "取消". cancelIsDefault: Return means "取消".
QCoro::Task<std::optional<QString>> askFriendRequestText(const QWidget* context, int maxCharacters, bool cancelIsDefault);

// "设置备注": one line of at most 20 characters with the counter under it; the text as typed when
// "确定" closed it, nullopt for "取消".
QCoro::Task<std::optional<QString>> askRemark(const QWidget* context, const QString& current);
// The counter of the remark field: the length in UTF-16 code units and "/20", red from 18 on.
QString remarkCounterText(const QString& text);
bool remarkCounterIsRed(const QString& text);
constexpr int kRemarkLimit = 20;

// A question with "取消" and the confirming action; true when confirmed.
QCoro::Task<bool> askToConfirm(const QWidget* context, const QString& title, const QString& body, const QString& confirmLabel,
                               bool destructive);

}  // namespace vontu
