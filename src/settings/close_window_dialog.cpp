/*
 * Builds the dialog that asks how to close the window and hands the choice back to a waiting
 * coroutine. A button click runs choose, which passes the action and the box's state to the
 * callback and then closes the dialog. In ask the callback writes into a shared outcome, which the
 * coroutine returns once the dialog is gone. With the box ticked, a click on the exit button
 * yields "exit" and true.
 */
#include "settings/close_window_dialog.h"

#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace vontu {

namespace {
constexpr double kWidth = 360;  // logical pixels: dialogs keep a desktop size
constexpr int kButtonHeight = 36;

// The primary button is filled with the main colour and the other is white with a border. Hovering
// makes the primary fill 12% lighter; the focus border is a darker main colour, so it stands out
// even against the primary fill.
QString buttonStyle(bool primary) {
    const QString fill = primary ? AppColors::primary().name() : AppColors::white().name();
    const QString text = primary ? AppColors::white().name() : AppColors::textPrimary().name();
    const QString border = primary ? AppColors::primary().name() : AppColors::buttonBorder().name();
    const QString hover = primary ? QColor(AppColors::primary()).lighter(112).name() : AppColors::hoverFill().name();
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                          " padding: 0 18px; }"
                          "QPushButton:hover { background: %4; }"
                          "QPushButton:focus { border: 2px solid %5; }")
        .arg(fill, text, border, hover, QColor(AppColors::primary()).darker(130).name());
}
}  // namespace

CloseWindowDialog::CloseWindowDialog(Callback callback, QWidget* parent)
    : DialogCard(kWidth, parent),
      _callback(std::move(callback)),
      _title(new QLabel(QStringLiteral("关闭窗口"), this)),
      _prompt(new QLabel(QStringLiteral("请选择关闭窗口时的操作："), this)),
      _remember(new QCheckBox(QStringLiteral("记住我的选择"), this)),
      _minimize(new QPushButton(QStringLiteral("最小化到托盘"), this)),
      _exit(new QPushButton(QStringLiteral("退出"), this)) {
    setAccessibleName(QStringLiteral("关闭窗口"));
    // Plain text keeps QLabel from guessing whether a string is rich text.
    for (QLabel* label : {_title, _prompt}) label->setTextFormat(Qt::PlainText);
    _title->setFont(AppTextStyles::semibold17().font);
    _prompt->setFont(AppTextStyles::regular15().font);
    _prompt->setWordWrap(true);
    QPalette titlePalette = _title->palette();
    titlePalette.setColor(QPalette::WindowText, AppColors::textPrimary());
    _title->setPalette(titlePalette);
    QPalette promptPalette = _prompt->palette();
    promptPalette.setColor(QPalette::WindowText, AppColors::textTertiary());
    _prompt->setPalette(promptPalette);

    _remember->setChecked(false);
    _remember->setFont(AppTextStyles::regular14().font);
    _remember->setAccessibleName(_remember->text());
    for (QPushButton* button : {_minimize, _exit}) {
        button->setFont(AppTextStyles::medium15().font);
        button->setMinimumHeight(kButtonHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(button->text());
        // With autoDefault on, Enter clicks the focused button; otherwise QPushButton answers only
        // to Space.
        button->setAutoDefault(true);
    }
    _minimize->setStyleSheet(buttonStyle(true));
    _exit->setStyleSheet(buttonStyle(false));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(AppSpacing::xxl()), px(AppSpacing::xl()), px(AppSpacing::xxl()), px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::md()));
    column->addWidget(_title);
    column->addWidget(_prompt);
    column->addWidget(_remember);
    column->addSpacing(px(AppSpacing::xs()));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(px(AppSpacing::md()));
    // The stretch takes the spare width and pushes both buttons to the right end of the row.
    buttons->addStretch(1);
    buttons->addWidget(_exit);
    buttons->addWidget(_minimize);
    column->addLayout(buttons);

    // Tab walks the box, then the suggested choice, then the other one.
    setTabOrder(_remember, _minimize);
    // The focus order differs from the layout: the exit button stands to the left of the minimize
    // button but is reached after it.
    setTabOrder(_minimize, _exit);
    connect(_minimize, &QPushButton::clicked, this, [this] { choose(QStringLiteral("minimize")); });
    connect(_exit, &QPushButton::clicked, this, [this] { choose(QStringLiteral("exit")); });
}

void CloseWindowDialog::choose(const QString& action) {
    // The callback runs before the close, so the outcome is filled in when ask resumes, and the
    // box is read while the dialog still exists.
    if (_callback) _callback(action, _remember->isChecked());
    closeAppDialog(this);
}

QCoro::Task<CloseDialogOutcome> CloseWindowDialog::ask(QWidget* context) {
    // The answer outlives the dialog widget, which goes when the dialog closes.
    auto outcome = std::make_shared<CloseDialogOutcome>();
    // Built before the co_await: temporaries inside an awaited expression are not safe here.
    DialogBuilder builder = [outcome] {
        // The callback takes its own shared reference to the outcome, so writing to it does not
        // depend on the coroutine's local variable.
        auto* dialog = new CloseWindowDialog([outcome](const QString& action, bool remember) {
            outcome->action = action;
            outcome->remember = remember;
        });
        // The suggested choice starts with the focus, so pressing Enter straight away minimizes.
        dialog->minimizeButton()->setFocus();
        return dialog;
    };
    QCoro::Task<QVariant> shown = showAppDialog(context, std::move(builder), false);
    // The value the dialog route returns is not used; the answer travels through the shared
    // outcome. If no button was clicked, that is still the default-constructed one.
    co_await shown;
    co_return *outcome;
}

}  // namespace vontu
