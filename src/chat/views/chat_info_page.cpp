/*
 * Lays out the settings of one conversation as cards under a title bar, with a ChatInfoController
 * holding the state. The switches and the remark write to the controller, and its changed signal
 * leads back to refresh, which copies the values into the widgets. Editing the remark and clearing
 * the history are coroutines that wait for a dialog, so they check afterwards that the page still
 * exists. The profile, search and media pages come from three process-wide factories.
 */
#include "chat/views/chat_info_page.h"

#include "chat/views/chat_setting_rows.h"
#include "contacts/contact_dialogs.h"
#include "media/oss_image_url.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"
#include "shell/navigator.h"
#include "shell/page_title_bar.h"
#include "shell/plain_label.h"
#include "shell/route.h"
#include "shell/scale_service.h"
#include "shell/section_card.h"
#include "store/local_database.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

namespace {

using chatpages::sh;
using chatpages::sw;

// A function-local static is built on first use, so a factory can be set at any point of start-up.
// The reference lets the setter and the tap handler share one object, which stays empty until set.
ChatInfoPage::PeerProfileFactory& peerProfileFactory() {
    static ChatInfoPage::PeerProfileFactory factory;
    return factory;
}
ChatInfoPage::MediaGalleryFactory& mediaGalleryFactory() {
    static ChatInfoPage::MediaGalleryFactory factory;
    return factory;
}
ChatInfoPage::MessageSearchFactory& messageSearchFactory() {
    static ChatInfoPage::MessageSearchFactory factory;
    return factory;
}

// The header card's whole surface is one button: the avatar, the name and the chevron.
class PeerHeaderButton final : public QAbstractButton {
public:
    explicit PeerHeaderButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The height follows the row laid out on the button, margins included; the scaled 72 serves
    // only while there is no layout. The width is a mere preference, since the horizontal policy
    // is Expanding.
    QSize sizeHint() const override { return {sw(320), layout() ? layout()->sizeHint().height() : sh(72)}; }

protected:
    // Paints only the state fill, under the child widgets. Pressed wins over focused, and with
    // neither nothing is drawn, so the card behind shows through.
    void paintEvent(QPaintEvent*) override {
        if (!isDown() && !hasFocus()) return;
        QPainter painter(this);
        painter.fillRect(rect(), isDown() ? AppColors::pressedFill() : AppColors::focusFill());
    }
};

}  // namespace

void ChatInfoPage::setPeerProfileFactory(PeerProfileFactory factory) {
    peerProfileFactory() = std::move(factory);
}
void ChatInfoPage::setMediaGalleryFactory(MediaGalleryFactory factory) {
    mediaGalleryFactory() = std::move(factory);
}
void ChatInfoPage::setMessageSearchFactory(MessageSearchFactory factory) {
    messageSearchFactory() = std::move(factory);
}

ChatInfoPage::ChatInfoPage(QVariantMap conversation, bool inWideLayout, QWidget* parent)
    : ChatInfoPage(std::move(conversation), inWideLayout, [](const QString& text) { WsService::instance().send(text); },
                   parent) {}

// The controller is a child of the page and goes with it. The rows that refresh writes to must
// exist before the refresh call near the end.
ChatInfoPage::ChatInfoPage(QVariantMap conversation, bool inWideLayout, ChatInfoController::Send send, QWidget* parent)
    : QWidget(parent),
      _controller(new ChatInfoController(std::move(conversation), std::move(send), LocalDatabase::instance(), this)),
      _inWideLayout(inWideLayout) {
    setAccessibleName(QStringLiteral("聊天设置"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageTitleBar::Options bar;
    bar.title = QStringLiteral("聊天设置");
    bar.background = AppColors::white();
    column->addWidget(new PageTitleBar(std::move(bar), this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    auto* cards = new QVBoxLayout(content);
    cards->setContentsMargins(sw(16), sh(12), sw(16), sh(12));
    cards->setSpacing(sh(12));

    // 1. The peer's header, only with a peer id.
    if (!_controller->peerId().isEmpty()) {
        auto* header = new PeerHeaderButton(content);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(sw(16), sh(14), sw(16), sh(14));
        row->setSpacing(sw(12));
        const QString avatar = _controller->peerAvatar();
        auto* picture = new AppAvatar(_controller->headerName(), avatar.isEmpty() ? QString() : ossResizedImageUrl(avatar),
                                      scaledWidth(44), -1, header);
        // The children let mouse events pass through, so a press anywhere on the card reaches the
        // button beneath.
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(picture);
        // Made empty: refresh fills in the name. Without a peer id this label and _header stay
        // null.
        _headerName = plainLabel(QString(), AppTextStyles::medium16().font, AppColors::textPrimary(), header);
        _headerName->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(_headerName, 1);
        QLabel* chevron = chatChevron(scaledWidth(16), header);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(chevron);
        connect(header, &QAbstractButton::clicked, this, &ChatInfoPage::openPeerProfile);
        _header = header;
        cards->addWidget(buildSectionCard({header}));
    }

    // 2. Remark, search and media.
    _remarkRow = ChatSettingRow::link(QStringLiteral("备注"));
    connect(_remarkRow, &QAbstractButton::clicked, this, [this] { fireAndForget(editRemark(), QStringLiteral("ChatInfoPage.editRemark")); });
    auto* search = ChatSettingRow::link(QStringLiteral("查找聊天记录"));
    connect(search, &QAbstractButton::clicked, this, &ChatInfoPage::openMessageSearch);
    auto* media = ChatSettingRow::link(QStringLiteral("图片与视频"), false);
    connect(media, &QAbstractButton::clicked, this, &ChatInfoPage::openMediaGallery);
    cards->addWidget(buildSectionCard({_remarkRow, search, media}));

    // 3. The switches: the rows themselves do nothing, only the switches do.
    _mute = new ChatSettingSwitch(QStringLiteral("消息免打扰"));
    _pin = new ChatSettingSwitch(QStringLiteral("置顶聊天"));
    auto* muteRow = ChatSettingRow::holding(QStringLiteral("消息免打扰"), _mute, true);
    auto* pinRow = ChatSettingRow::holding(QStringLiteral("置顶聊天"), _pin, false);
    // setChecked does not emit clicked, so refresh can set the switches without writing the value
    // back to the controller.
    connect(_mute, &QAbstractButton::clicked, this, [this](bool on) { _controller->setMuted(on); });
    connect(_pin, &QAbstractButton::clicked, this, [this](bool on) { _controller->setPinned(on); });
    cards->addWidget(buildSectionCard({muteRow, pinRow}));

    // 4. Clearing.
    auto* clear = new QPushButton(QStringLiteral("清空聊天记录"), content);
    clear->setAccessibleName(QStringLiteral("清空聊天记录"));
    clear->setFlat(true);
    clear->setCursor(Qt::PointingHandCursor);
    clear->setFont(AppTextStyles::medium15().font);
    // Each arg call fills the lowest-numbered marker left, so the calls must keep this order: text
    // colour, vertical padding, horizontal padding, pressed fill.
    clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: %2px %3px; background: transparent; }"
                                        "QPushButton:pressed { background: %4; }")
                             .arg(AppColors::darkGrey().name())
                             .arg(sh(14))
                             .arg(sw(16))
                             .arg(AppColors::pressedFill().name()));
    connect(clear, &QPushButton::clicked, this,
            [this] { fireAndForget(confirmClearHistory(), QStringLiteral("ChatInfoPage.confirmClearHistory")); });
    cards->addWidget(buildSectionCard({clear}));
    cards->addStretch(1);

    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // Connected before loadStoredRow starts, so a change it reports reaches refresh; the direct
    // refresh shows what the controller holds until then.
    connect(_controller, &ChatInfoController::changed, this, &ChatInfoPage::refresh);
    connect(_controller, &ChatInfoController::conversationChanged, this, &ChatInfoPage::conversationChanged);
    refresh();
    fireAndForget(_controller->loadStoredRow(), QStringLiteral("ChatInfoPage.loadStoredRow"));
}

void ChatInfoPage::setOnHistoryCleared(std::function<void(const QString&, qint64)> handler) {
    _controller->onHistoryCleared = std::move(handler);
}

// Runs once from the constructor and then on every changed signal. The header test covers a page
// without a peer id. An empty remark shows as 未设置, while the controller's own value stays empty.
void ChatInfoPage::refresh() {
    if (_headerName) {
        _headerName->setText(_controller->headerName());
        _header->setAccessibleName(_controller->headerName());
    }
    _remarkRow->setValue(_controller->remark().isEmpty() ? QStringLiteral("未设置") : _controller->remark());
    _mute->setChecked(_controller->muted());
    _pin->setChecked(_controller->pinned());
}

// No text means nothing is saved, but an empty string is still an answer and goes to saveRemark.
// The page can be destroyed while the dialog is open; without the QPointer the coroutine would
// resume on a dead object.
QCoro::Task<> ChatInfoPage::editRemark() {
    QPointer<ChatInfoPage> self(this);
    const std::optional<QString> text = co_await askRemark(this, _controller->remark());
    if (!self || !text) co_return;
    _controller->saveRemark(*text);
}

// Stops at once without a conversation id. A missing answer counts as a refusal, since an invalid
// QVariant converts to false. The page is checked after each of the two waits, and the toast
// appears only when clearHistory returns true.
QCoro::Task<> ChatInfoPage::confirmClearHistory() {
    if (!_controller->conversationId()) co_return;
    QPointer<ChatInfoPage> self(this);
    DialogBuilder builder = [] {
        return new ChoiceDialog(QStringLiteral("清空聊天记录"), QStringLiteral("仅清空本地聊天记录，不影响对方。确定清空吗？"),
                                {{QStringLiteral("取消"), false, false}, {QStringLiteral("清空"), true, true}});
    };
    QCoro::Task<QVariant> shown = showAppDialog(this, std::move(builder));
    const QVariant answer = co_await std::move(shown);
    if (!self || !answer.toBool()) co_return;
    const bool cleared = co_await _controller->clearHistory();
    if (!self || !cleared) co_return;
    AppToast::show(this, QStringLiteral("聊天记录已清空"));
}

// The factories are given no parent, so the page must be handed on or deleted here: in a narrow
// layout with no Navigator around this page nothing would take it, hence deleteLater.
void ChatInfoPage::openSubPage(QWidget* page) {
    if (!page) return;
    if (_inWideLayout) {
        AppNavigator::openPage(this, page);
        return;
    }
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(AppRoutes::page(page));
    } else {
        page->deleteLater();
    }
}

// Opens through AppNavigator in both layouts, unlike search and media. Calling an empty
// std::function throws, so it is tested first.
void ChatInfoPage::openPeerProfile() {
    if (_controller->peerId().isEmpty() || !peerProfileFactory()) return;
    AppNavigator::openPage(this, peerProfileFactory()(_controller->peerId()));
}

// Without a conversation id or a factory the tap has no effect. The layout flag is passed on to
// the search page, which the gallery does not get.
void ChatInfoPage::openMessageSearch() {
    const auto id = _controller->conversationId();
    if (!id || !messageSearchFactory()) return;
    openSubPage(messageSearchFactory()(*id, _controller->conversation(), _inWideLayout));
}

void ChatInfoPage::openMediaGallery() {
    const auto id = _controller->conversationId();
    if (!id || !mediaGalleryFactory()) return;
    openSubPage(mediaGalleryFactory()(*id, _controller->conversation()));
}

}  // namespace vontu
