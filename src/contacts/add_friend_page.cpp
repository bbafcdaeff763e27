/*
 * Builds the page for finding a user and keeps it in step with its controller. The constructor
 * creates the fixed widgets once. Enter and the button lead to runSearch(), and each change of the
 * controller or the signed-in user leads to rebuild(), which picks one page of the stack and, for
 * hits, fills it with new rows. The pages opened from here come from two factories shared by the
 * whole process. They have to be set from outside, the QR one before this page is built, because
 * its button is shown or hidden only once.
 */
#include "contacts/add_friend_page.h"

#include "contacts/add_friend_controller.h"
#include "contacts/contact_views.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/rounded_box.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

// Sizes at scale 1: the height goes through scaledHeight(), the others through scaledWidth(), so
// glyphs and avatars stay square.
constexpr double kSearchHeight = 38;   // design units
constexpr double kAddFriendGlyph = 18;          // design units
constexpr double kAddFriendAvatar = 36;         // design units
constexpr double kAddFriendChevron = 16;        // design units
constexpr double kAddFriendDividerIndent = 32;  // design units

// A local static is created on first use, so a setter may run even during the start-up
// initialisation of other files. The factory is empty until it is set.
AddFriendPage::UserProfileFactory& profileFactory() {
    static AddFriendPage::UserProfileFactory factory;
    return factory;
}

AddFriendPage::MyQrCodeFactory& qrFactory() {
    static AddFriendPage::MyQrCodeFactory factory;
    return factory;
}


// A glyph that answers a click.
class AddFriendGlyphButton final : public QAbstractButton {
public:
    AddFriendGlyphButton(ContactGlyph glyph, double size, const QColor& color, const QString& name, QWidget* parent)
        : QAbstractButton(parent), _glyph(glyph), _size(size), _color(color) {
        setAccessibleName(name);
        setToolTip(name);
        setCursor(Qt::PointingHandCursor);
        // Reachable by Tab only: a click does not take the focus away from the search field.
        setFocusPolicy(Qt::TabFocus);
        // The 4 extra pixels leave a margin of 2 on each side, which is why paintEvent() draws at
        // (2, 2).
        setFixedSize(px(size) + 4, px(size) + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (isDown()) painter.setOpacity(0.5);
        painter.drawPixmap(QPointF(2, 2), contactGlyphPixmap(_glyph, _size, _color, devicePixelRatioF()));
    }

private:
    ContactGlyph _glyph;
    double _size;
    QColor _color;
};

// The equal stretches above and below share the spare height. The layout makes the child a child
// of the new box, whatever parent it had before.
QWidget* centred(QWidget* child, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(child, 0, Qt::AlignCenter);
    column->addStretch(1);
    return box;
}

}  // namespace

void AddFriendPage::setUserProfilePageFactory(UserProfileFactory factory) {
    profileFactory() = std::move(factory);
}

void AddFriendPage::setMyQrCodePageFactory(MyQrCodeFactory factory) {
    qrFactory() = std::move(factory);
}

// The field, the button and the stack are created in the initialiser list without a parent, since
// their containers do not exist yet; each gets its parent further down.
AddFriendPage::AddFriendPage(QWidget* parent)
    : QWidget(parent),
      _controller(new AddFriendController(this)),
      _field(new QLineEdit),
      _button(new QPushButton(QStringLiteral("搜索"))),
      _qr(nullptr),
      _ownId(nullptr),
      _results(new QStackedWidget) {
    setObjectName(QStringLiteral("AddFriendPage"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(px(AppSpacing::lg()), 0, px(AppSpacing::lg()), 0);
    column->setSpacing(px(AppSpacing::md()));

    // The search row: the grey box with the magnifier and the field, then the button.
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(px(AppSpacing::sm()));
    // The light grey box of the search field.
    auto* box = new RoundedBox(AppColors::pageBackground(), AppRadius::md(), content);
    box->setFixedHeight(px(scaledHeight(kSearchHeight)));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(px(AppSpacing::md()), 0, px(AppSpacing::md()), 0);
    boxRow->setSpacing(px(AppSpacing::sm()));
    auto* magnifier = new QLabel(box);
    magnifier->setPixmap(contactGlyphPixmap(ContactGlyph::search, scaledWidth(kAddFriendGlyph), AppColors::textSecondary(), devicePixelRatioF()));
    boxRow->addWidget(magnifier);
    _field->setParent(box);
    _field->setPlaceholderText(QStringLiteral("输入用户ID或昵称搜索"));
    _field->setAccessibleName(QStringLiteral("输入用户ID或昵称搜索"));
    _field->setFont(AppTextStyles::regular14().font);
    _field->setFrame(false);
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    boxRow->addWidget(_field, 1);
    searchRow->addWidget(box, 1);
    _button->setParent(content);
    _button->setAccessibleName(QStringLiteral("搜索"));
    _button->setFont(AppTextStyles::medium15().font);
    _button->setCursor(Qt::PointingHandCursor);
    _button->setFixedHeight(px(scaledHeight(kSearchHeight)));
    // Each arg() fills the lowest place number left, so the calls must stay in the order
    // background, radius, padding.
    _button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: %2px; padding: 0 %3px; }")
                               .arg(AppColors::textPrimary().name())
                               .arg(px(AppRadius::sm()))
                               .arg(px(AppSpacing::lg())));
    searchRow->addWidget(_button);
    column->addLayout(searchRow);

    // The own ID and the QR shortcut.
    auto* ownRow = new QHBoxLayout;
    ownRow->setSpacing(px(AppSpacing::sm()));
    _ownId = plainLabel(QString(), AppTextStyles::regular13().font, AppColors::textSecondary(), content);
    ownRow->addWidget(_ownId);
    _qr = new AddFriendGlyphButton(ContactGlyph::qrCode, scaledWidth(kAddFriendGlyph), AppColors::primary(), QStringLiteral("我的二维码"), content);
    // The factory is looked at only here, so one that is set later does not bring the button up on
    // a page already built.
    _qr->setVisible(static_cast<bool>(qrFactory()));
    ownRow->addWidget(_qr);
    ownRow->addStretch(1);
    column->addLayout(ownRow);

    // The results area: idle, searching, results, no results.
    _results->setParent(content);
    // The four pages must be added in the order of the values of Showing, because showing() and
    // rebuild() convert between the index and the enum by a bare cast.
    _results->addWidget(buildEmptyState(ContactGlyph::search, QStringLiteral("搜索用户ID或昵称"), _results));
    _results->addWidget(centred(new ActivityIndicator(px(scaledWidth(28)), AppColors::primary()), _results));
    _results->addWidget(buildListScroll(_results));
    _results->addWidget(buildEmptyState(ContactGlyph::search, QStringLiteral("未找到相关用户"), _results));
    column->addWidget(_results, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ContactPageFrame(QStringLiteral("添加朋友"), content, this));

    connect(_field, &QLineEdit::returnPressed, this, [this] { runSearch(); });
    connect(_button, &QAbstractButton::clicked, this, [this] {
        // The button waits for the running search; the field's Enter does not.
        if (!_controller->isSearching()) runSearch();
    });
    connect(_qr, &QAbstractButton::clicked, this, [this] { openMyQrCode(); });
    connect(_controller, &AddFriendController::changed, this, &AddFriendPage::rebuild);
    connect(_controller, &AddFriendController::toast, this,
            [this](const QString& message, AppToastType type) { AppToast::show(this, message, type); });
    // The signed-in user can change or arrive while the page is open, and the ID line has to
    // follow.
    WsService::instance().currentUserNotifier().listen(this, [this](const auto&) { rebuild(); });
    // The first state is drawn by hand, as the new controller has not emitted changed() yet.
    rebuild();
}

AddFriendPage::Showing AddFriendPage::showing() const {
    return static_cast<Showing>(_results->currentIndex());
}

void AddFriendPage::runSearch() {
    // search() is a coroutine that takes the text by value, so typing on during the wait does not
    // alter the keyword. The page does not wait for it; the outcome comes back through the
    // controller's signals.
    fireAndForget(_controller->search(_field->text()), QStringLiteral("AddFriendPage.search"));
}

// The order of the tests matters. During the first search hasSearched() is already true while the
// results are still empty, so without asking isSearching() first the page would say that nobody
// was found.
void AddFriendPage::rebuild() {
    const QString own = QStringLiteral("我的ID：") + AddFriendController::ownId();
    _ownId->setText(own);
    _ownId->setAccessibleName(own);
    if (_controller->isSearching()) {
        _results->setCurrentIndex(static_cast<int>(Showing::searching));
        return;
    }
    if (!_controller->hasSearched()) {
        _results->setCurrentIndex(static_cast<int>(Showing::idle));
        return;
    }
    const QVariantList& users = _controller->results();
    // A failed search ends here as well, since it leaves an empty list; the toast tells the two
    // cases apart.
    if (users.isEmpty()) {
        _results->setCurrentIndex(static_cast<int>(Showing::noResults));
        return;
    }
    // The rows are built anew on each change instead of being updated, so no row can keep the data
    // of an earlier search.
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, px(AppSpacing::sm()), 0, 0);
    column->setSpacing(0);
    for (qsizetype i = 0; i < users.size(); ++i) {
        const QVariantMap user = users.at(i).toMap();
        const UserResultRow shown = UserResultRow::of(user);
        // Dividers stand only between rows: three users get two.
        if (i > 0) column->addWidget(buildListDivider(scaledWidth(kAddFriendDividerIndent), list));
        auto* row = new PressableRow(shown.name, list);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, px(AppSpacing::md()), 0, px(AppSpacing::md()));
        rowLayout->setSpacing(px(AppSpacing::md()));
        rowLayout->addWidget(buildContactAvatar(shown.avatarUrl, scaledWidth(kAddFriendAvatar), AppRadius::sm(), AvatarFailure::personBox, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(px(scaledHeight(2)));
        texts->addWidget(plainLabel(shown.name, AppTextStyles::regular14().font, AppColors::textPrimary(), row));
        texts->addWidget(plainLabel(shown.idLine, AppTextStyles::regular11().font, AppColors::textSecondary(), row));
        // The stretch gives the texts all the spare width and so pushes the chevron to the right
        // edge.
        rowLayout->addLayout(texts, 1);
        auto* chevron = new QLabel(row);
        chevron->setPixmap(AppIcons::pixmap(AppIcon::chevronRight, scaledWidth(kAddFriendChevron),
                                            AppColors::withOpacity(AppColors::textSecondary(), 0.5), devicePixelRatioF()));
        rowLayout->addWidget(chevron);
        // The closure keeps its own copy of the map, because the controller's list is replaced by
        // the next search while this row may still be there.
        connect(row, &QAbstractButton::clicked, this, [this, user] { openUser(user); });
        column->addWidget(row);
    }
    // Keeps a short list at the top instead of spreading its rows over the whole height.
    column->addStretch(1);
    // The cast is not checked at run time: it relies on the page at this index being the one from
    // buildListScroll().
    setListContent(static_cast<QScrollArea*>(_results->widget(static_cast<int>(Showing::results))), list);
    _results->setCurrentIndex(static_cast<int>(Showing::results));
}

void AddFriendPage::openUser(const QVariantMap& user) {
    // Without a factory the rows are still shown, but a click on one does nothing.
    if (!profileFactory()) return;
    AppNavigator::openPage(this, profileFactory()(user));
}

void AddFriendPage::openMyQrCode() {
    // The button is hidden when the factory is empty at construction, but the setter can still
    // empty it afterwards, and calling an empty std::function throws.
    if (!qrFactory()) return;
    AppNavigator::openPage(this, qrFactory()(false));
}

}  // namespace vontu
