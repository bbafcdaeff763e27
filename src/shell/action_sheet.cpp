/*
 * Builds a bottom sheet of choices and reports the one picked. The constructor stacks a card, with
 * an optional heading and one button per action, over a separate cancel button. Each button ends
 * in choose(), with the action's index or with nullopt for cancel, and showActionSheet passes that
 * result to its caller. The latest sheet built is remembered weakly for current().
 */
#include "shell/action_sheet.h"

#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/rounded_box.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr int kActionSheetButtonHeight = 48;
constexpr int kActionSheetGap = 8;

// A weak pointer, so it turns null by itself when the sheet is destroyed; a newer sheet simply
// takes the slot.
QPointer<ActionSheet>& shownSheet() {
    static QPointer<ActionSheet> sheet;
    return sheet;
}

// The weight is set in the style because the constructor later gives all buttons the same font.
// Among the state rules, which weigh the same, the later one wins, so their order decides what a
// button that is both hovered and pressed shows.
QString buttonStyle(const QColor& text, bool bold) {
    return QStringLiteral("QPushButton { background: %4; color: %1; border: none; border-radius: %2px; %3 }"
                          "QPushButton:hover { background: %5; }"
                          "QPushButton:pressed { background: %6; }"
                          "QPushButton:focus { background: %7; }")
        .arg(text.name())
        .arg(px(AppRadius::md()))
        .arg(bold ? QStringLiteral("font-weight: 600;") : QString())
        .arg(AppColors::white().name(), AppColors::hoverFill().name(), AppColors::pressedFill().name(),
             AppColors::focusFill().name());
}

}  // namespace

ActionSheet::ActionSheet(ActionSheetOptions options, QWidget* parent)
    : SheetFrame(Placement::floating, parent), _cancel(new QPushButton(options.cancelLabel, panel())) {
    setAccessibleName(options.title.isEmpty() ? QStringLiteral("操作") : options.title);

    auto* column = new QVBoxLayout(panel());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kActionSheetGap);
    // The card behind the title, the message and the actions.
    auto* card = new RoundedBox(AppColors::white(), AppRadius::lg(), panel());
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    // Without a title and a message no head is made at all, as its margins would leave an empty
    // band above the first action.
    if (!options.title.isEmpty() || !options.message.isEmpty()) {
        auto* head = new QWidget(card);
        auto* headColumn = new QVBoxLayout(head);
        headColumn->setContentsMargins(px(AppSpacing::lg()), px(AppSpacing::md()), px(AppSpacing::lg()), px(AppSpacing::md()));
        headColumn->setSpacing(px(AppSpacing::xs()));
        if (!options.title.isEmpty()) {
            _title = new QLabel(options.title, head);
            _title->setFont(AppTextStyles::medium15().font);
            QPalette p = _title->palette();
            p.setColor(QPalette::WindowText, AppColors::textPrimary());
            _title->setPalette(p);
            headColumn->addWidget(_title);
        }
        if (!options.message.isEmpty()) {
            _message = new QLabel(options.message, head);
            _message->setFont(AppTextStyles::regular13().font);
            QPalette p = _message->palette();
            p.setColor(QPalette::WindowText, AppColors::textSecondary());
            _message->setPalette(p);
            headColumn->addWidget(_message);
        }
        // Either label may be null here, since each is made only for a non-empty text. Plain text
        // keeps markup in a caller's string from being interpreted.
        for (QLabel* label : {_title, _message}) {
            if (!label) continue;
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignHCenter);
        }
        cardColumn->addWidget(head);
    }
    for (int i = 0; i < options.actions.size(); ++i) {
        const ActionSheetAction& action = options.actions.at(i);
        // A divider goes above each action except a first one with nothing over it: three actions
        // get three dividers under a title, but two without one.
        if (i > 0 || _title || _message) cardColumn->addWidget(divider(card));
        auto* button = new QPushButton(action.label, card);
        button->setStyleSheet(buttonStyle(action.destructive ? AppColors::danger() : AppColors::primary(), false));
        cardColumn->addWidget(button);
        _actions.append(button);
        // The index is captured by value and is the position in options.actions, which is what the
        // caller of showActionSheet receives.
        connect(button, &QPushButton::clicked, this, [this, i] { choose(i); });
    }
    column->addWidget(card);
    _cancel->setStyleSheet(buttonStyle(AppColors::textPrimary(), true));
    column->addWidget(_cancel);
    connect(_cancel, &QPushButton::clicked, this, [this] { choose(std::nullopt); });

    // Cancel goes last, so the tab order set below runs through the actions from top to bottom and
    // ends on it.
    QList<QPushButton*> all = _actions;
    all.append(_cancel);
    for (QPushButton* button : all) {
        button->setFont(AppTextStyles::regular16().font);
        button->setMinimumHeight(kActionSheetButtonHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(button->text());
        button->setAutoDefault(true);  // Return presses the focused button
        button->setFocusPolicy(Qt::StrongFocus);
    }
    for (int i = 1; i < all.size(); ++i) setTabOrder(all.at(i - 1), all.at(i));
    shownSheet() = this;
}

ActionSheet* ActionSheet::current() {
    return shownSheet();
}

// Falls back to cancel for a sheet without actions, so there is a button to take the focus.
QWidget* ActionSheet::firstFocus() const {
    return !_actions.isEmpty() ? _actions.first() : _cancel;
}

// The builder owns the options, so it does not depend on the caller's copy when it runs; each
// sheet is built from a copy of them.
QCoro::Task<std::optional<int>> showActionSheet(const QWidget* context, ActionSheetOptions options) {
    return showSheet(context, [options = std::move(options)] { return new ActionSheet(options); });
}

}  // namespace vontu
