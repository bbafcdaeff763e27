/*
 * Asks the user for a text or a yes/no on the contact pages and returns the answer to a waiting
 * coroutine. Each asker wraps the making of its widgets in a builder, hands it to showAppDialog
 * and suspends until the dialog is closed. The shared frame lays out title, body and buttons and
 * closes itself without a value on cancel; the asker connects the confirm button and passes the
 * value to closeAppDialog. An invalid QVariant therefore means that nothing was confirmed.
 */
#include "contacts/contact_dialogs.h"

#include "contacts/contact_style.h"
#include "contacts/profile_actions.h"
#include "platform/pixels.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace vontu {

namespace {

constexpr int kWidth = 380;  // logical pixels: dialogs keep a desktop size
constexpr int kContactDialogsButtonHeight = 36;

// One arg call fills all five places, in the order of their numbers. The focus border takes the
// darkened primary colour whatever the fill is, so a focused button looks alike in every style.
QString buttonStyle(const QColor& fill, const QColor& text, const QColor& border) {
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 0 18px; }"
                          "QPushButton:hover { background: %4; }"
                          "QPushButton:focus { border: 2px solid %5; }")
        .arg(fill.name(), text.name(), border.name(), fill.lighter(106).name(), AppColors::primary().darker(130).name());
}

// A multi-line field that never holds more than max characters.
class LimitedTextEdit final : public QPlainTextEdit {
public:
    LimitedTextEdit(int max, QWidget* parent) : QPlainTextEdit(parent), _max(max) {
        // The limit is applied after each change, so typed, pasted and programmatically set text
        // all pass through it. With a limit of 5, pasting "abcdefg" leaves "abcde".
        connect(this, &QPlainTextEdit::textChanged, this, [this] {
            const QString text = toPlainText();
            if (AppTextField::characterCount(text) <= _max) return;
            const QString cut = AppTextField::truncateToCharacters(text, _max);
            // Without the blocker, setPlainText would emit textChanged and enter this handler
            // again. Setting the text also puts the cursor at the start, so it is moved back to
            // the end, where typing goes on.
            QSignalBlocker block(this);
            setPlainText(cut);
            moveCursor(QTextCursor::End);
        });
    }

private:
    int _max;
};

}  // namespace

ContactDialog::ContactDialog(const QString& title, QWidget* body, const QString& cancelLabel, const QString& confirmLabel,
                             Confirm style, bool confirmIsDefault, QWidget* parent)
    : QWidget(parent), _cancel(new QPushButton(cancelLabel, this)), _confirm(new QPushButton(confirmLabel, this)) {
    setAccessibleName(title);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::lg()));
    column->setSpacing(px(AppSpacing::md()));
    column->addWidget(plainLabel(title, AppTextStyles::semibold17(), AppColors::textPrimary(), this));
    // The askers create the body without a parent. From here on the dialog owns it and deletes it
    // with itself.
    body->setParent(this);
    column->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(px(AppSpacing::md()));
    buttons->addStretch(1);
    buttons->addWidget(_cancel);
    buttons->addWidget(_confirm);
    column->addLayout(buttons);
    for (QPushButton* button : {_cancel, _confirm}) {
        button->setFont(AppTextStyles::medium15().font);
        button->setMinimumHeight(kContactDialogsButtonHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(button->text());
        // An auto-default button that has the focus is pressed by Return too, not just by Space.
        button->setAutoDefault(true);
    }
    _cancel->setStyleSheet(buttonStyle(Qt::white, AppColors::textPrimary(), QColor(0xD9, 0xDC, 0xE3)));
    switch (style) {
    case Confirm::primary: _confirm->setStyleSheet(buttonStyle(AppColors::primary(), Qt::white, AppColors::primary())); break;
    case Confirm::destructive: _confirm->setStyleSheet(buttonStyle(AppColors::danger(), Qt::white, AppColors::danger())); break;
    case Confirm::plain: _confirm->setStyleSheet(buttonStyle(Qt::white, AppColors::primary(), QColor(0xD9, 0xDC, 0xE3))); break;
    }
    (confirmIsDefault ? _confirm : _cancel)->setDefault(true);
    // Cancel passes no value, which the askers read as not confirmed. The confirm button stays
    // unconnected here because its value depends on the body.
    connect(_cancel, &QPushButton::clicked, this, [this] { closeAppDialog(this); });
}

QSize ContactDialog::sizeHint() const {
    // 380 is a lower bound: a layout that needs 300 gets 380, one that needs 420 gets 420. The
    // height is then asked for that very width, since a word-wrapped body grows taller as it gets
    // narrower.
    const int width = std::max(kWidth, layout()->minimumSize().width());
    return {width, layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height()};
}

void ContactDialog::paintEvent(QPaintEvent*) {
    // The widget background is translucent, so the white card is painted here and the corners
    // outside the rounded path stay see-through.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), AppRadius::md(), AppRadius::md());
    painter.fillPath(path, Qt::white);
}

QCoro::Task<std::optional<QString>> askFriendRequestText(const QWidget* context, int maxCharacters, bool cancelIsDefault) {
    DialogBuilder builder = [maxCharacters, cancelIsDefault] {
        // No parent yet: ContactDialog adopts the field below.
        auto* field = new LimitedTextEdit(maxCharacters, nullptr);
        field->setAccessibleName(QStringLiteral("输入验证消息"));
        field->setPlaceholderText(QStringLiteral("输入验证消息"));
        field->setFont(AppTextStyles::regular15().font);
        // The limit is already connected at this point, so a greeting longer than maxCharacters is
        // cut as well.
        field->setPlainText(kFriendRequestGreeting);
        // Tab moves on to the buttons instead of inserting a tab character.
        field->setTabChangesFocus(true);
        const int line = field->fontMetrics().lineSpacing();
        // Three text lines plus 16 pixels: a line spacing of 20 gives 76. Longer text scrolls
        // inside the field.
        field->setFixedHeight(3 * line + 16);
        auto* dialog = new ContactDialog(QStringLiteral("发送好友请求"), field, QStringLiteral("取消"), QStringLiteral("发送"),
                                         ContactDialog::Confirm::primary, !cancelIsDefault);
        // A blank field closes with an empty string. That is still a valid value, so the caller
        // gets an empty text and not nullopt.
        QObject::connect(dialog->confirmButton(), &QPushButton::clicked, dialog,
                         [dialog, field] { closeAppDialog(dialog, field->toPlainText().trimmed()); });
        // Runs from the event loop, after the builder has returned the dialog. With field as
        // context, the call is dropped if the field is gone by then.
        QTimer::singleShot(0, field, [field] {
            field->setFocus();
            field->moveCursor(QTextCursor::End);
        });
        return dialog;
    };
    QCoro::Task<QVariant> shown = showAppDialog(context, std::move(builder), false);
    const QVariant result = co_await shown;
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toString();
}

// The 20 is written out here and in the placeholder of askRemark, so a change of kRemarkLimit has
// to be made in all three places.
QString remarkCounterText(const QString& text) {
    return QString::number(text.size()) + QStringLiteral("/20");
}

// The warning starts two units before 20: a length of 17 keeps the secondary colour, 18 turns red.
bool remarkCounterIsRed(const QString& text) {
    return text.size() >= 18;
}

QCoro::Task<std::optional<QString>> askRemark(const QWidget* context, const QString& current) {
    // The builder holds its own copy of current, so it does not depend on the caller's string.
    DialogBuilder builder = [current] {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(px(AppSpacing::xs()));
        AppTextField::Options options;
        options.placeholder = QStringLiteral("输入备注名（最多20字）");
        options.maxLength = kRemarkLimit;
        auto* field = new AppTextField(options, body);
        field->lineEdit()->setAccessibleName(QStringLiteral("备注名"));
        field->setText(current);
        auto* counter = plainLabel(QString(), AppTextStyles::regular13(), AppColors::textSecondary(), body);
        counter->setAlignment(Qt::AlignRight);
        counter->setAccessibleName(QStringLiteral("字数"));
        auto follow = [counter](const QString& text) {
            counter->setText(remarkCounterText(text));
            QPalette p = counter->palette();
            p.setColor(QPalette::WindowText, remarkCounterIsRed(text) ? AppColors::danger() : AppColors::textSecondary());
            counter->setPalette(p);
        };
        // The field got its text before the signal was connected, so the counter is filled once by
        // hand.
        follow(field->text());
        // The field's own signal: it follows the cut of what went beyond the limit.
        QObject::connect(field, &AppTextField::textChanged, counter, follow);
        column->addWidget(field);
        column->addWidget(counter);
        auto* dialog = new ContactDialog(QStringLiteral("设置备注"), body, QStringLiteral("取消"), QStringLiteral("确定"),
                                         ContactDialog::Confirm::primary, true);
        // Shared by the button and by Return in the field. The text is not trimmed, and an empty
        // one counts as an answer, distinct from cancel.
        auto confirm = [dialog, field] { closeAppDialog(dialog, field->text()); };
        QObject::connect(dialog->confirmButton(), &QPushButton::clicked, dialog, confirm);
        QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, dialog, confirm);
        QTimer::singleShot(0, field, [field] { field->lineEdit()->setFocus(); });
        return dialog;
    };
    QCoro::Task<QVariant> shown = showAppDialog(context, std::move(builder), false);
    const QVariant result = co_await shown;
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toString();
}

QCoro::Task<bool> askToConfirm(const QWidget* context, const QString& title, const QString& body, const QString& confirmLabel,
                               bool destructive) {
    DialogBuilder builder = [title, body, confirmLabel, destructive] {
        auto* text = plainLabel(body, AppTextStyles::regular15(), AppColors::textTertiary(), nullptr);
        // Wrapping makes the label's height depend on its width, which the dialog's sizeHint takes
        // into account.
        text->setWordWrap(true);
        auto* dialog = new ContactDialog(title, text, QStringLiteral("取消"), confirmLabel,
                                         destructive ? ContactDialog::Confirm::destructive : ContactDialog::Confirm::plain, true);
        // Confirming is the one path here that passes true. Cancel leaves the result invalid,
        // which becomes false below.
        QObject::connect(dialog->confirmButton(), &QPushButton::clicked, dialog, [dialog] { closeAppDialog(dialog, true); });
        return dialog;
    };
    QCoro::Task<QVariant> shown = showAppDialog(context, std::move(builder), false);
    const QVariant result = co_await shown;
    co_return result.isValid() && result.toBool();
}

}  // namespace vontu
