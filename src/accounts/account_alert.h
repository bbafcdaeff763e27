#pragma once

#include "shell/dialog_card.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vontu {

// The alert of the account pages: a title, a body and a row of actions, the destructive one in
// red. Texts from outside (device names) are plain text.
class AccountAlert final : public DialogCard {
    Q_OBJECT
public:
    struct Action {
        QString label;
        bool destructive = false;
    };
    AccountAlert(const QString& title, const QList<Action>& actions, QWidget* parent = nullptr);

    // Where the body goes (a message, a field).
    QVBoxLayout* body() const { return _body; }
    QPushButton* action(int index) const { return _actions.value(index); }
    // Adds a wrapped message to the body.
    QLabel* addMessage(const QString& text);

private:
    QVBoxLayout* _body;
    QList<QPushButton*> _actions;
};

// Shows the alert with the message; true when the confirming (last) action closed it.
QCoro::Task<bool> confirmAccountAction(const QWidget* context, const QString& title, const QString& message,
                                       const QString& confirmLabel);

}  // namespace vontu
