/*
 * Lays out a modal card with a title, a wrapping text and a row of buttons built from the given
 * actions. A click passes that action's value to closeAppDialog, while Escape calls it without a
 * value, so whoever opened the dialog can tell a choice from a dismissal by the result.
 */
#include "shell/choice_dialog.h"

#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/plain_label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kDialogWidth = 320;  // logical pixels: dialogs keep a desktop size

// Rounds to the nearest pixel, as layout margins and spacings take whole numbers; a cast alone
// would turn 7.6 into 7 instead of 8.
int px(double v) {
    return static_cast<int>(std::lround(v));
}

QColor lightFill() {
    return AppColors::pageBackground();
}

}  // namespace

ChoiceDialog::ChoiceDialog(const QString& title, const QString& text, const QList<DialogAction>& actions, QWidget* parent)
    : DialogCard(kDialogWidth, parent) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::lg()));
    column->setSpacing(px(AppSpacing::md()));
    column->addWidget(plainLabel(title, AppTextStyles::semibold17().font, AppColors::textPrimary(), this));
    QLabel* body = plainLabel(text, AppTextStyles::regular15().font, AppColors::textTertiary(), this);
    body->setWordWrap(true);
    column->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(px(AppSpacing::sm()));
    // The stretch comes first and takes the spare width, which pushes the buttons to the end of
    // the row in list order.
    buttons->addStretch(1);
    for (const DialogAction& action : actions) {
        auto* button = new QPushButton(action.label, this);
        button->setAccessibleName(action.label);
        button->setFont(AppTextStyles::medium15().font);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        const QColor color = action.destructive ? AppColors::danger() : AppColors::textPrimary();
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 12px; border-radius: 6px; }"
                                             "QPushButton:hover, QPushButton:focus { background: %2; }")
                                  .arg(color.name(), lightFill().name()));
        // Copied because action refers to an element of the caller's list, which may be gone by
        // the time the button is clicked.
        const QVariant value = action.value;
        connect(button, &QPushButton::clicked, this, [this, value] { closeAppDialog(this, value); });
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
}

void ChoiceDialog::keyPressEvent(QKeyEvent* event) {
    // Escape closes without a choice, as a tap on 取消 does.
    if (event->key() == Qt::Key_Escape) {
        closeAppDialog(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vontu
