/*
 * Shows the registration form on top of a RegisterPageState, which holds the typed values, the
 * messages and the outcome. A ResponsiveBuilder calls build() for a narrow or a wide tree, and
 * both put the same buildForm() into it. Edits go from the fields into the state through its
 * setters; its changed signal runs refresh(), which writes messages, echo modes and button states
 * back to the widgets. Submitting starts from the button or from Enter in the last field and runs
 * in the state, which asks for the page to close through closeRequested.
 */
#include "accounts/register_page.h"

#include "accounts/login_page.h"
#include "accounts/login_widgets.h"
#include "platform/async.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_text_field.h"
#include "shell/app_text_styles.h"
#include "shell/external_links.h"
#include "shell/navigator.h"
#include "shell/page_title_bar.h"
#include "shell/plain_label.h"
#include "shell/rounded_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vontu {

namespace {

constexpr int kRegisterWideColumn = 420;
constexpr int kRegisterButtonHeight = 48;

struct FieldInfo {
    const char* label;
    const char* placeholder;
    int maxLength;
    bool secret;
};
// The position is the field's identity: buildForm() picks start values, setters and error labels
// by index, and refresh() looks for the two passwords at 2 and 3. A reordered table needs all of
// those changed. The texts are UTF-8 bytes and go through fromUtf8().
constexpr FieldInfo kFields[5] = {
    {"用户名", "请输入6-14位英文加数字用户名", 20, false}, {"昵称", "请输入昵称", 30, false},
    {"密码", "8-14位密码", 50, true},                      {"确认密码", "请再次输入密码", 50, true},
    {"邀请码", "请输入邀请码", 50, false},
};

QLabel* messageLabel(QWidget* parent, const QColor& colour) {
    QLabel* label = plainLabel(QString(), AppTextStyles::regular13().font, colour, parent);
    label->setWordWrap(true);
    label->hide();
    return label;
}

// An empty optional clears and hides the label, so it takes no room in the form and keeps no old
// message for a screen reader. A null label is let pass because refresh() may come before a form
// is built.
void showMessage(QLabel* label, const std::optional<QString>& text) {
    if (!label) return;
    label->setText(text.value_or(QString()));
    label->setAccessibleName(text.value_or(QString()));
    label->setVisible(text.has_value());
}

QWidget* brand(QWidget* parent, Qt::Alignment alignment) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel* hello = plainLabel(QStringLiteral("HELLO"), AppTextStyles::semibold24().font, AppColors::textPrimary(), box);
    QLabel* welcome = plainLabel(QStringLiteral("欢迎登录VONTU"), AppTextStyles::medium20().font, AppColors::textPrimary(), box);
    hello->setAlignment(alignment);
    welcome->setAlignment(alignment);
    column->addWidget(hello);
    column->addWidget(welcome);
    return box;
}

}  // namespace

RegisterPage::RegisterPage(RegisterPageState::Services services, QWidget* parent)
    : QWidget(parent), _state(new RegisterPageState(std::move(services), this)) {
    setAccessibleName(QStringLiteral("注册"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _builder = new ResponsiveBuilder([this](QWidget* c) { return build(c, false); }, {},
                                     [this](QWidget* c) { return build(c, true); }, this);
    layout->addWidget(_builder);
    connect(_state, &RegisterPageState::changed, this, &RegisterPage::refresh);
    connect(_state, &RegisterPageState::closeRequested, this, &RegisterPage::leave);
    _state->loadPackageInfo();
}

RegisterPage::~RegisterPage() {
    // The state is a child of this widget, so QObject deletes it after this body has run; here it
    // can still be called.
    _state->close();
}

// Serves the back button, the 登录 link and the state's closeRequested. A page shown outside a
// route, or whose route has no navigator, stays as it is.
void RegisterPage::leave() {
    if (Route* route = Route::of(this); route && route->navigator()) route->navigator()->pop();
}

// Builds a whole new tree for the layout asked for; what was typed survives because it lives in
// the state. The widget pointers kept in the page then mean the newest tree.
QWidget* RegisterPage::build(QWidget* context, bool wide) {
    _wide = wide;
    auto* page = new QWidget(context);
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    p.setColor(QPalette::Window, wide ? AppColors::Login::widePage() : AppColors::white());
    page->setPalette(p);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Its place depends on the layout: the wide one puts it above the scroll area, where it stays
    // put, the narrow one inside the header, where it scrolls away.
    auto* back = new IconButton(AppIcon::back, 24, AppColors::textPrimary(), QStringLiteral("返回"), page);
    connect(back, &QAbstractButton::clicked, this, &RegisterPage::leave);

    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    content->setPalette(p);
    auto* inner = new QVBoxLayout(content);
    inner->setSpacing(0);
    if (wide) {
        auto* top = new QHBoxLayout;
        top->setContentsMargins(16, 12, 16, 0);
        top->addWidget(back);
        top->addStretch(1);
        column->addLayout(top);
        inner->setContentsMargins(24, 8, 24, 24);
        auto* holder = new QWidget(content);
        holder->setMaximumWidth(kRegisterWideColumn);
        holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* holderColumn = new QVBoxLayout(holder);
        holderColumn->setContentsMargins(0, 0, 0, 0);
        holderColumn->addWidget(brand(holder, Qt::AlignHCenter));
        holderColumn->addSpacing(20);
        auto* card = new RoundedBox(AppColors::white(), 16, holder);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(24, 24, 24, 24);
        cardLayout->addWidget(buildForm(card));
        holderColumn->addWidget(card);
        auto* centred = new QHBoxLayout;
        centred->addStretch(1);
        // The factor of 100 against 1 gives the holder nearly all the width until it meets its
        // maximum of 420; the rest is then split. Of 952 pixels the sides get 266 each.
        centred->addWidget(holder, 100);
        centred->addStretch(1);
        inner->addLayout(centred);
    } else {
        inner->setContentsMargins(0, 0, 0, 0);
        auto* header = new QWidget(content);
        header->setAutoFillBackground(true);
        QPalette hp = header->palette();
        hp.setColor(QPalette::Window, AppColors::Login::headerBand());
        header->setPalette(hp);
        // 35 percent of the window's height but at least 200: a window of 800 gives 280, one of
        // 500 would give 175 and gets 200. Taken once per build.
        header->setMinimumHeight(std::max(200, context->window()->height() * 35 / 100));
        auto* headerColumn = new QVBoxLayout(header);
        headerColumn->setContentsMargins(16, 12, 16, 36);
        back->setParent(header);
        headerColumn->addWidget(back, 0, Qt::AlignLeft);
        headerColumn->addStretch(1);
        headerColumn->addWidget(brand(header, Qt::AlignLeft));
        inner->addWidget(header);
        auto* sheet = new RoundedBox(AppColors::white(), 20, content);
        auto* sheetLayout = new QVBoxLayout(sheet);
        sheetLayout->setContentsMargins(24, 24, 24, 24);
        sheetLayout->addWidget(buildForm(sheet));
        // Pulls the sheet 20 pixels up over the header, the same as its corner radius, so the
        // header's colour shows behind the rounded corners. The header's bottom margin of 36
        // leaves 16 between the brand and the sheet.
        inner->addSpacing(-20);
        inner->addWidget(sheet);
    }
    inner->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    // The new widgets start with hidden messages, eye buttons without icons and an empty version
    // line; this brings them up to the state.
    refresh();
    return page;
}

QWidget* RegisterPage::buildForm(QWidget* parent) {
    auto* form = new QWidget(parent);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(plainLabel(QStringLiteral("注册"), AppTextStyles::semibold24().font, AppColors::textPrimary(), form));
    column->addSpacing(8);
    const QString values[5] = {_state->username(), _state->nickname(), _state->password(), _state->confirmation(),
                               _state->inviteCode()};
    for (int i = 0; i < 5; ++i) {
        const FieldInfo& info = kFields[i];
        AppTextField::Options options;
        options.placeholder = QString::fromUtf8(info.placeholder);
        options.maxLength = info.maxLength;
        options.obscureText = info.secret && (i == 2 ? _state->obscurePassword() : _state->obscureConfirm());
        options.action = i < 4 ? AppTextField::Action::next : AppTextField::Action::done;
        options.decoration.fill = AppColors::Login::fieldFill();
        options.decoration.border = AppColors::Login::fieldBorder();
        options.decoration.focusBorder = AppColors::primary();
        if (info.secret) {
            QToolButton* eye = AppTextField::makeSuffixButton();
            // Index 0 belongs to field 2 and index 1 to field 3, the same pairing refresh() uses.
            // The click flips the state alone; the echo mode and the icon are set in refresh().
            const int which = i == 2 ? 0 : 1;
            connect(eye, &QToolButton::clicked, this, [this, which] {
                if (which == 0) _state->setObscurePassword(!_state->obscurePassword());
                else _state->setObscureConfirm(!_state->obscureConfirm());
            });
            _toggles[which] = eye;
            options.suffix = eye;
        }
        if (i == 4)
            options.onSubmitted = [this](const QString&) {
                // Enter in the last field does not pass through the button, so the test the button
                // gets from being disabled is made here.
                if (_state->canPress()) fireAndForget(_state->submit(), QStringLiteral("RegisterPageState.submit"));
            };
        QLabel* label = plainLabel(QString::fromUtf8(info.label), AppTextStyles::medium15().font, AppColors::textPrimary(), form);
        column->addSpacing(i == 0 ? 0 : 6);
        column->addWidget(label);
        auto* field = new AppTextField(std::move(options), form);
        label->setBuddy(field->lineEdit());
        field->lineEdit()->setAccessibleName(QString::fromUtf8(info.label));
        // Filled before textChanged is connected, so restoring a value does not write it back into
        // the state.
        field->setText(values[i]);
        _fields[i] = field;
        connect(field, &AppTextField::textChanged, this, [this, i](const QString& text) {
            switch (i) {
            case 0: _state->setUsername(text); break;
            case 1: _state->setNickname(text); break;
            case 2: _state->setPassword(text); break;
            case 3: _state->setConfirmation(text); break;
            default: _state->setInviteCode(text); break;
            }
        });
        column->addWidget(field);
        if (i == 0) column->addWidget(_usernameError = messageLabel(form, AppColors::danger()));
        if (i == 2) column->addWidget(_passwordError = messageLabel(form, AppColors::danger()));
        if (i == 3) {
            column->addWidget(_confirmError = messageLabel(form, AppColors::danger()));
            QLabel* note = plainLabel(QStringLiteral("密码必须是8-14个英文字母、数字或符号(除空格)，且字母、数字和标点符号至少包含两种"),
                                      AppTextStyles::regular11().font, AppColors::textSecondary(), form);
            note->setWordWrap(true);
            column->addWidget(note);
        }
    }
    // A second loop, because each field needs the one after it to exist. With next as the context,
    // the connection ends when that field is deleted. The last field has no successor and submits
    // instead.
    for (int i = 0; i + 1 < 5; ++i) {
        QLineEdit* next = _fields[i + 1]->lineEdit();
        connect(_fields[i], &AppTextField::submitted, next, [next] { next->setFocus(); });
    }
    _result = messageLabel(form, AppColors::danger());
    column->addWidget(_result);

    auto* login = new QPushButton(QStringLiteral("登录"), form);
    login->setAccessibleName(login->text());
    login->setFlat(true);
    login->setCursor(Qt::PointingHandCursor);
    login->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 2px 0; }"
                                        "QPushButton:focus { text-decoration: underline; }")
                             .arg(AppColors::primary().name()));
    connect(login, &QPushButton::clicked, this, &RegisterPage::leave);
    column->addWidget(login, 0, Qt::AlignRight);

    _agreement = new AgreementCheckbox(_state->agreed(), [this](bool ticked) { _state->setAgreed(ticked); }, 1.0, form);
    connect(_agreement, &AgreementCheckbox::documentRequested, this, [](const QString& which) {
        openExternalUrl(which == QLatin1String("privacy") ? LoginPage::privacyPolicyUrl() : LoginPage::userAgreementUrl());
    });
    column->addWidget(_agreement);
    column->addSpacing(8);
    _submit = new LoginButton(kRegisterButtonHeight, 16, form, QStringLiteral("注册"), QStringLiteral("正在注册"));
    // No test of canPress() here: refresh() disables the button when it is false, and a disabled
    // button emits no click.
    connect(_submit, &QAbstractButton::clicked, this,
            [this] { fireAndForget(_state->submit(), QStringLiteral("RegisterPageState.submit")); });
    column->addWidget(_submit);
    _version = plainLabel(QString(), AppTextStyles::regular11().font, AppColors::Login::versionText(), form);
    _version->setAlignment(Qt::AlignHCenter);
    column->addWidget(_version);
    return form;
}

// Writes the state into whatever widgets exist; the null tests cover a change that arrives before
// the first build. It does not touch the fields' texts, so the cursor stays put while typing.
void RegisterPage::refresh() {
    showMessage(_usernameError, _state->usernameError());
    showMessage(_passwordError, _state->passwordError());
    showMessage(_confirmError, _state->confirmError());
    if (_result) {
        const bool success = _state->successText().has_value();
        // One label serves both outcomes: a success text wins over an error, and the colour below
        // follows the same choice.
        showMessage(_result, success ? _state->successText() : _state->errorText());
        QPalette p = _result->palette();
        p.setColor(QPalette::WindowText, success ? AppColors::success() : AppColors::danger());
        _result->setPalette(p);
    }
    const bool obscure[2] = {_state->obscurePassword(), _state->obscureConfirm()};
    for (int which = 0; which < 2; ++which) {
        if (AppTextField* field = _fields[which == 0 ? 2 : 3])
            field->lineEdit()->setEchoMode(obscure[which] ? QLineEdit::Password : QLineEdit::Normal);
        if (QAbstractButton* eye = _toggles[which]) {
            eye->setIcon(QIcon(AppIcons::pixmap(obscure[which] ? AppIcon::eyeOff : AppIcon::eye, 20, AppColors::textSecondary(),
                                                eye->devicePixelRatioF())));
            // Names the action, not the state: a hidden password offers 显示密码, a visible one 隐藏密码.
            eye->setAccessibleName(obscure[which] ? QStringLiteral("显示密码") : QStringLiteral("隐藏密码"));
        }
    }
    if (_agreement) _agreement->setTicked(_state->agreed());
    if (_submit) {
        _submit->setEnabled(_state->canPress());
        _submit->setLoading(_state->isLoading());
    }
    if (_version) {
        _version->setText(_state->versionText());
        // Hidden while empty, so it adds no height below the button.
        _version->setVisible(!_state->versionText().isEmpty());
    }
}

}  // namespace vontu
