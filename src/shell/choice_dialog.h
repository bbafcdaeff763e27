#pragma once

#include "shell/dialog_card.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace vontu {

// A modal dialog of a title, a text and a row of actions; it closes with the value of the chosen
// action (none when closed otherwise).
struct DialogAction {
    QString label;
    QVariant value;
    bool destructive = false;  // drawn in red
};
class ChoiceDialog final : public DialogCard {
    Q_OBJECT
public:
    ChoiceDialog(const QString& title, const QString& text, const QList<DialogAction>& actions, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vontu
