/*
 * Shows a card above a list of conversations and passes a tap on one of them to the controller.
 * The middle area is a stack of three pages, and the controller's loading flag and list decide
 * which one is visible. The controller answers through signals: a change rebuilds the list, a
 * toast is displayed, and completion navigates back.
 */
#include "contacts/card_target_picker.h"

#include "contacts/contact_views.h"
#include "platform/async.h"
#include "shell/activity_indicator.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

// Unscaled sizes; each one goes through scaledWidth() where it is used.
constexpr double kPreviewAvatar = 40;  // design units
constexpr double kRowAvatar = 36;      // design units
constexpr double kCardTargetPickerChevron = 16;        // design units
constexpr double kCardTargetPickerDividerIndent = 32;  // design units

QWidget* buildPreview(const ContactCard& card, QWidget* parent) {
    auto* preview = new QWidget(parent);
    auto* row = new QHBoxLayout(preview);
    row->setContentsMargins(px(AppSpacing::lg()), px(AppSpacing::md()), px(AppSpacing::lg()), px(AppSpacing::md()));
    row->setSpacing(px(AppSpacing::md()));
    row->addWidget(buildContactAvatar(card.avatarUrl, scaledWidth(kPreviewAvatar), AppRadius::sm(), AvatarFailure::tintedCard, preview));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(AppSpacing::xs()));
    texts->addWidget(plainLabel(card.name, AppTextStyles::medium15().font, AppColors::textPrimary(), preview));
    // Every card is labelled a personal card, whatever its flag says.
    texts->addWidget(plainLabel(QStringLiteral("个人名片"), AppTextStyles::regular11().font, AppColors::textSecondary(), preview));
    // The stretch gives the texts all the width that the avatar leaves.
    row->addLayout(texts, 1);
    return preview;
}

}  // namespace

// The controller takes over the card, so the preview below reads it back from there and not from
// the moved parameter. The signals are connected before the load starts, since a change emitted
// without a receiver would be lost and the spinner would stay.
CardTargetPicker::CardTargetPicker(ContactCard card, QWidget* parent)
    : QWidget(parent), _controller(new CardShareController(std::move(card), this)), _area(new QStackedWidget) {
    setObjectName(QStringLiteral("CardTargetPicker"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildPreview(_controller->card(), content));
    column->addWidget(buildListDivider(0, content));
    QLabel* caption = plainLabel(QStringLiteral("选择发送对象"), AppTextStyles::regular11().font, AppColors::textSecondary(), content);
    caption->setContentsMargins(px(AppSpacing::lg()), px(AppSpacing::md()), px(AppSpacing::lg()), px(AppSpacing::sm()));
    column->addWidget(caption);

    // The stack was created without a parent; from here on the content widget owns it.
    _area->setParent(content);
    auto* loading = new QWidget(_area);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ActivityIndicator(px(scaledWidth(28)), AppColors::primary(), loading), 0, Qt::AlignCenter);
    // The three pages must be added in the order of the Showing enum (loading 0, conversations 1,
    // empty 2), because showing() and rebuild() convert between index and enum by a plain cast.
    _area->addWidget(loading);
    _area->addWidget(buildListScroll(_area));
    auto* empty = new QWidget(_area);
    auto* emptyLayout = new QVBoxLayout(empty);
    QLabel* none = plainLabel(QStringLiteral("暂无最近聊天"), AppTextStyles::regular15().font, AppColors::textSecondary(), empty);
    emptyLayout->addWidget(none, 0, Qt::AlignCenter);
    _area->addWidget(empty);
    column->addWidget(_area, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ContactPageFrame(QStringLiteral("分享名片"), content, this));

    connect(_controller, &CardShareController::changed, this, &CardTargetPicker::rebuild);
    connect(_controller, &CardShareController::toast, this,
            [this](const QString& message, AppToastType type) { AppToast::show(this, message, type); });
    connect(_controller, &CardShareController::done, this, [this] { AppNavigator::back(this); });
    // Shows the loading page at once, as the controller starts out loading; the load then triggers
    // the next rebuild through changed().
    rebuild();
    fireAndForget(_controller->load(), QStringLiteral("CardTargetPicker.load"));
}

CardTargetPicker::Showing CardTargetPicker::showing() const {
    return static_cast<Showing>(_area->currentIndex());
}

// Picks the page from the controller's state, with loading tested first: until the read ends the
// list is empty too, and would otherwise be shown as having no chats.
void CardTargetPicker::rebuild() {
    if (_controller->isLoading()) {
        _area->setCurrentIndex(static_cast<int>(Showing::loading));
        return;
    }
    const QList<QVariantMap>& conversations = _controller->conversations();
    if (conversations.isEmpty()) {
        _area->setCurrentIndex(static_cast<int>(Showing::empty));
        return;
    }
    // Created without a parent; it is handed to the scroll area only when all rows are in it.
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        // A copy, which the click handler captures as well, so a row does not depend on the
        // controller's list staying as it is.
        const QVariantMap conversation = conversations.at(i);
        const CardTargetRow shown = CardTargetRow::of(conversation);
        // Dividers go between rows only: three conversations get two.
        if (i > 0) column->addWidget(buildListDivider(scaledWidth(kCardTargetPickerDividerIndent), list));
        auto* row = new PressableRow(shown.name, list);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(px(AppSpacing::lg()), px(AppSpacing::md()), px(AppSpacing::lg()), px(AppSpacing::md()));
        rowLayout->setSpacing(px(AppSpacing::md()));
        // Groups use the avatar that also receives the name; everything else, channels included,
        // falls back to a person box when the picture fails.
        if (shown.isGroup) {
            rowLayout->addWidget(new AppAvatar(shown.name, shown.avatarUrl, scaledWidth(kRowAvatar), AppRadius::sm(), row));
        } else {
            rowLayout->addWidget(buildContactAvatar(shown.avatarUrl, scaledWidth(kRowAvatar), AppRadius::sm(), AvatarFailure::personBox, row));
        }
        rowLayout->addWidget(new ElidedText(shown.name, AppTextStyles::regular14().font, AppColors::textPrimary(), 2, row), 1,
                             Qt::AlignVCenter);
        auto* chevron = new QLabel(row);
        chevron->setPixmap(AppIcons::pixmap(AppIcon::chevronRight, scaledWidth(kCardTargetPickerChevron), AppColors::textSecondary(), devicePixelRatioF()));
        rowLayout->addWidget(chevron);
        // The result is ignored: when the controller refuses, no signal is emitted and the picker
        // stays open.
        connect(row, &QAbstractButton::clicked, this, [this, conversation] { _controller->sendCard(conversation); });
        column->addWidget(row);
    }
    // Takes up the spare height so that a short list stays at the top.
    column->addStretch(1);
    // The cast is unchecked and relies on the second page of the stack being the scroll area added
    // in the constructor.
    setListContent(static_cast<QScrollArea*>(_area->widget(static_cast<int>(Showing::conversations))), list);
    _area->setCurrentIndex(static_cast<int>(Showing::conversations));
}

}  // namespace vontu
