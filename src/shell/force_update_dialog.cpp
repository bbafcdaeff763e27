/*
 * Builds the forced update card and presents it as a dialog. show() starts the present() coroutine
 * without waiting for it, and present() hands a builder to showAppDialog(), which gets a fresh
 * card from it. The button sends the address through openExternalUrl(), so the http and https
 * check there applies, and nothing in the handler closes the card.
 */
#include "shell/force_update_dialog.h"

#include "platform/async.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/external_links.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {
constexpr double kForceUpdateWidth = 360;  // logical pixels: dialogs keep a desktop size
constexpr int kForceUpdateButtonHeight = 36;

// The parameters are taken by value because the coroutine goes on after show() has returned, when
// references to the caller's strings could dangle. The QPointer turns null if the widget is
// destroyed, and with a null context no dialog is shown.
QCoro::Task<> present(QPointer<QWidget> context, QString notice, QString url) {
    if (!context) co_return;
    DialogBuilder builder = [notice, url] { return new ForceUpdateDialog(notice, url); };
    QCoro::Task<QVariant> shown = showAppDialog(context, std::move(builder), false);
    co_await shown;
}
}  // namespace

ForceUpdateDialog::ForceUpdateDialog(const QString& notice, const QString& downloadUrl, QWidget* parent)
    : DialogCard(kForceUpdateWidth, parent),
      _url(downloadUrl),
      _title(new QLabel(QStringLiteral("版本更新"), this)),
      _notice(new QLabel(notice, this)),
      _update(new QPushButton(QStringLiteral("立即更新"), this)) {
    setAccessibleName(QStringLiteral("版本更新"));
    // The notice comes from the server: plain text only.
    for (QLabel* label : {_title, _notice}) label->setTextFormat(Qt::PlainText);
    _title->setFont(AppTextStyles::semibold17().font);
    _notice->setFont(AppTextStyles::regular15().font);
    _notice->setWordWrap(true);
    // Lets the user select and copy the notice with the mouse.
    _notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette titlePalette = _title->palette();
    titlePalette.setColor(QPalette::WindowText, AppColors::textPrimary());
    _title->setPalette(titlePalette);
    QPalette noticePalette = _notice->palette();
    noticePalette.setColor(QPalette::WindowText, AppColors::textTertiary());
    _notice->setPalette(noticePalette);

    _update->setFont(AppTextStyles::medium15().font);
    _update->setMinimumHeight(kForceUpdateButtonHeight);
    _update->setCursor(Qt::PointingHandCursor);
    _update->setAccessibleName(_update->text());
    _update->setAutoDefault(true);
    // The multi-argument arg() fills the places by number, not by position: %1 is the primary
    // colour, %2 a lighter one for hover, %3 a darker one for the focus border and %4 the white
    // text.
    _update->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %4; border: none; border-radius: 8px;"
                                          " padding: 0 18px; }"
                                          "QPushButton:hover { background: %2; }"
                                          "QPushButton:focus { border: 2px solid %3; }")
                               .arg(AppColors::primary().name(), AppColors::primary().lighter(112).name(),
                                    AppColors::primary().darker(130).name(), AppColors::white().name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(AppSpacing::xxl()), px(AppSpacing::xl()), px(AppSpacing::xxl()), px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::md()));
    column->addWidget(_title);
    column->addWidget(_notice);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(_update);
    column->addLayout(buttons);

    connect(_update, &QPushButton::clicked, this, [this] {
        // An address of blanks counts as empty. The trimming happens only here; downloadUrl()
        // returns the string as it was given.
        if (_url.trimmed().isEmpty()) return;
        openExternalUrl(QUrl(_url.trimmed()));
    });
}

void ForceUpdateDialog::show(const QWidget* context, const QString& notice, const QString& downloadUrl) {
    // The cast is needed because present() holds a non-const pointer.
    fireAndForget(present(QPointer<QWidget>(const_cast<QWidget*>(context)), notice, downloadUrl),
                  QStringLiteral("ForceUpdateDialog.show"));
}

}  // namespace vontu
