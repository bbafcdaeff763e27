/*
 * Takes the text of a scanned code, lets classifyQrText sort it and opens what it stands for on
 * the navigator above the asking view. A user invitation needs a lookup first, whose result map
 * userOf checks before a profile page is made from it; a failed lookup ends in a toast. Group
 * invitations and web addresses get a page at once, other text a dialog. The profile page and the
 * lookup come from two functions installed at run time, which are empty until then.
 */
#include "contacts/qr_link_handler.h"

#include "contacts/qr_texts.h"
#include "diagnostics/app_log.h"
#include "groups/group_pages.h"
#include "platform/async.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "shell/web_view_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kDialogWidth = 360;  // logical pixels: dialogs keep a desktop size
constexpr int kBodyMaxHeight = 320;

QrLinkHandler::ProfilePageMaker& profilePageMaker() {
    static QrLinkHandler::ProfilePageMaker maker;
    return maker;
}

QrLinkHandler::UserLookup& userLookup() {
    static QrLinkHandler::UserLookup lookup;
    return lookup;
}

// Takes over the page: it is pushed on the view's navigator, or deleted when there is none so that
// it does not leak. A null page, which makeUserProfilePage gives without a maker, is ignored.
void pushOn(QWidget* view, QWidget* page) {
    if (!page) return;
    Navigator* navigator = Navigator::of(view);
    if (!navigator) {
        appLog(QStringLiteral("[QrLinkHandler] no navigator above the view"));
        page->deleteLater();
        return;
    }
    navigator->push(AppRoutes::page(page));
}

}  // namespace

void QrLinkHandler::setProfilePageMaker(ProfilePageMaker maker) {
    profilePageMaker() = std::move(maker);
}

QWidget* QrLinkHandler::makeUserProfilePage(const QVariantMap& user) {
    if (const auto& maker = profilePageMaker()) return maker(user);
    appLog(QStringLiteral("[QrLinkHandler] no profile page yet"));
    return nullptr;
}

void QrLinkHandler::setUserLookup(UserLookup lookup) {
    userLookup() = std::move(lookup);
}

QCoro::Task<QVariantMap> QrLinkHandler::lookUpUser(QString userId) {
    // Copied so that the callable lives on while its coroutine is suspended, even if another
    // lookup is installed.
    const UserLookup lookup = userLookup();
    // The map carries no message, so openUserByCode falls back to 用户不存在.
    if (!lookup) co_return QVariantMap{{QStringLiteral("success"), false}};
    co_return co_await lookup(userId);
}

std::optional<QVariantMap> QrLinkHandler::userOf(const QVariantMap& result) {
    const QVariant success = result.value(QStringLiteral("success"));
    const QVariant data = result.value(QStringLiteral("data"));
    // The types are checked before the values because QVariant converts freely: toBool() would
    // also accept the number 1 or the text "true", and toMap() would turn a list into an empty
    // map.
    if (success.typeId() != QMetaType::Bool || !success.toBool() || data.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return data.toMap();
}

QCoro::Task<> QrLinkHandler::handle(QPointer<QWidget> view, QString text) {
    const QrTextTarget target = classifyQrText(text);
    switch (target.kind) {
    case QrTextTarget::Kind::userInvite:
        co_await openUserByCode(view, target.value);
        co_return;
    case QrTextTarget::Kind::groupInvite:
        co_await openGroupInvite(view, target.value);
        co_return;
    case QrTextTarget::Kind::webPage:
        // The view is checked before the page is made, so no page is created that has nowhere to
        // go.
        if (view) pushOn(view, new WebViewPage(target.value, text));
        co_return;
    case QrTextTarget::Kind::resultDialog:
        if (view) showResultDialog(view, text);
        co_return;
    }
}

QCoro::Task<> QrLinkHandler::openUserByCode(QPointer<QWidget> view, QString userId) {
    const QVariantMap result = co_await lookUpUser(userId);
    // The view may have been destroyed during the lookup; the QPointer is null then, and both the
    // page and the toast are dropped.
    if (!view) co_return;
    if (const std::optional<QVariantMap> user = userOf(result)) {
        pushOn(view, makeUserProfilePage(*user));
        co_return;
    }
    QString message = result.value(QStringLiteral("message")).toString();
    if (message.isEmpty()) message = QStringLiteral("用户不存在");
    AppToast::show(view, message, AppToastType::error);
}

QCoro::Task<> QrLinkHandler::openGroupInvite(QPointer<QWidget> view, QString encryptedGroupId) {
    if (view) pushOn(view, GroupPages::makeGroupInviteDetailsPage(encryptedGroupId));
    co_return;
}

void QrLinkHandler::showResultDialog(QWidget* view, const QString& text) {
    DialogBuilder builder = [text] { return new QrResultDialog(text); };
    // The lambda captures nothing and gets the view and the builder as parameters, which are kept
    // in the coroutine frame. Captures would sit in the temporary closure, which is gone by the
    // time the coroutine resumes.
    fireAndForget([](QPointer<QWidget> context, DialogBuilder build) -> QCoro::Task<> {
        if (!context) co_return;
        QCoro::Task<QVariant> shown = showAppDialog(context, std::move(build), true);
        co_await std::move(shown);
    }(view, std::move(builder)),
                  QStringLiteral("QrLinkHandler.showResultDialog"));
}

QrResultDialog::QrResultDialog(const QString& text, QWidget* parent) : DialogCard(kDialogWidth, parent), _text(text) {
    setAccessibleName(QStringLiteral("扫码结果"));
    auto* title = new QLabel(QStringLiteral("扫码结果"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(AppTextStyles::semibold17().font);
    // The text comes from a picture: plain text only, selectable so that it can be copied.
    auto* body = new QLabel(text, this);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setFocusPolicy(Qt::StrongFocus);
    body->setAccessibleName(text);
    body->setFont(AppTextStyles::regular15().font);
    QPalette bodyPalette = body->palette();
    bodyPalette.setColor(QPalette::WindowText, AppColors::textPrimary());
    body->setPalette(bodyPalette);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(body);
    // Lets the label take the viewport's width, which word wrap needs, while the height limit
    // below makes long text scroll instead of stretching the dialog.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(kBodyMaxHeight);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setAccessibleName(close->text());
    close->setCursor(Qt::PointingHandCursor);
    close->setFont(AppTextStyles::medium15().font);
    close->setAutoDefault(true);
    // The sheet replaces the native look along with its focus frame, so the focus border is drawn
    // here. arg() fills both %1 with the same colour.
    close->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 6px 12px; }"
                                        "QPushButton:focus { border: 1px solid %1; border-radius: 6px; }")
                             .arg(AppColors::primary().name()));
    connect(close, &QPushButton::clicked, this, [this] { closeAppDialog(this); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(AppSpacing::xxl()), px(AppSpacing::xl()), px(AppSpacing::xxl()), px(AppSpacing::lg()));
    column->setSpacing(px(AppSpacing::md()));
    column->addWidget(title);
    column->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    column->addLayout(buttons);
}

}  // namespace vontu
