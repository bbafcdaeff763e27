/*
 * Builds the account pages' alert card as a column of heading, body and button row, and offers a
 * ready-made yes/no question on top of it. The body layout starts empty and is filled after
 * construction, through addMessage or body(). Buttons are reached by index, in the order of the
 * action list given to the constructor, and the caller connects their clicks. confirmAccountAction
 * does that wiring itself and turns the dialog's result into a bool.
 */
#include "accounts/account_alert.h"

#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vontu {

namespace {
constexpr double kWidth = 300;
}

AccountAlert::AccountAlert(const QString& title, const QList<Action>& actions, QWidget* parent) : DialogCard(kWidth, parent) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 12);
    column->setSpacing(12);
    QLabel* heading = plainLabel(title, AppTextStyles::semibold17().font, AppColors::textPrimary(), this);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    // The body layout joins the column while still empty, ahead of the button row, so whatever is
    // added to it later appears between heading and buttons.
    _body = new QVBoxLayout;
    _body->setSpacing(8);
    column->addLayout(_body);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (const Action& a : actions) {
        auto* button = new QPushButton(a.label, this);
        button->setAccessibleName(a.label);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(AppTextStyles::medium16().font);
        button->setMinimumHeight(40);
        const QColor colour = a.destructive ? AppColors::danger() : AppColors::primary();
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }"
                                             "QPushButton:hover, QPushButton:focus { background: %2; border-radius: 8px; }"
                                             "QPushButton:disabled { color: %3; }")
                                  .arg(colour.name(), AppColors::hoverFill().name(), AppColors::textSecondary().name()));
        row->addWidget(button);
        // Appending in list order keeps action(i) matched to actions[i]; an index outside the list
        // gives null, because QList::value returns a default.
        _actions << button;
    }
    column->addLayout(row);
}

QLabel* AccountAlert::addMessage(const QString& text) {
    QLabel* label = plainLabel(text, AppTextStyles::regular14().font, AppColors::textTertiary(), this);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    _body->addWidget(label);
    return label;
}

QCoro::Task<bool> confirmAccountAction(const QWidget* context, const QString& title, const QString& message,
                                       const QString& confirmLabel) {
    // The builder owns copies of the three texts, so it does not depend on the caller's references
    // when it runs.
    DialogBuilder builder = [title, message, confirmLabel] {
        auto* alert = new AccountAlert(title, {{QStringLiteral("取消")}, {confirmLabel, true}});
        alert->addMessage(message);
        QObject::connect(alert->action(0), &QPushButton::clicked, alert, [alert] { closeAppDialog(alert, false); });
        QObject::connect(alert->action(1), &QPushButton::clicked, alert, [alert] { closeAppDialog(alert, true); });
        return alert;
    };
    QCoro::Task<QVariant> shown = showAppDialog(context, std::move(builder), false);
    const QVariant result = co_await shown;
    // An invalid QVariant counts as not confirmed; a true result comes from the second button.
    co_return result.isValid() && result.toBool();
}

}  // namespace vontu
