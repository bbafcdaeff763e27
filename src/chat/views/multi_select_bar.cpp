/*
 * Runs the multi-select toolbar of a chat page: shows how many messages are picked and carries out
 * the report, forward and delete actions on them. The selection itself lives in the ChatPageState,
 * which the bar holds through a QPointer; the owner reports the count with setCount. An action
 * first copies what it needs from the state, then leaves selection mode, then does its slow work.
 * The delete and the two forwards are coroutines that may outlast both bar and page, so after a
 * wait they test their guarded pointers before touching either. Both forwards share forwardStart
 * for the checks and pickTargets for the choice of chats.
 */
#include "chat/views/multi_select_bar.h"

#include "chat/chat_input_rules.h"
#include "chat/chat_page_state.h"
#include "chat/chat_rules.h"
#include "message_views/forward_picker.h"
#include "message_views/forward_rules.h"
#include "message_views/merged_forward.h"
#include "message_views/message_colors.h"
#include "message_views/message_menu_rules.h"
#include "message_views/report_page.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"
#include "store/local_database.h"

#include <QHBoxLayout>

#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vontu {
namespace {

// Pause between two forward requests of one run, in milliseconds. There is none before the first
// request.
constexpr int kForwardGapMs = 80;

// One button's look. The label is a UTF-8 literal that serves as the visible text, the accessible
// name and the key for actionButton.
struct BarAction {
    const char* label;
    AppIcon icon;
    QColor colour;
};

}  // namespace

MultiSelectBar::MultiSelectBar(ChatPageState& state, QWidget* parent) : QWidget(parent), _state(&state) {
    setAccessibleName(QStringLiteral("多选操作栏"));
    // The palette's Window colour is painted only with auto-fill on, so the two settings belong
    // together.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::white());
    setPalette(p);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    auto* row = new QHBoxLayout;
    _count = new QLabel(this);
    _count->setTextFormat(Qt::PlainText);
    _count->setFont(AppTextStyles::regular15().font);
    row->addWidget(_count, 1);
    auto* exit = new QPushButton(QStringLiteral("取消"), this);
    exit->setAccessibleName(QStringLiteral("取消"));
    exit->setCursor(Qt::PointingHandCursor);
    // The bar may outlive the page state, so the handlers test the pointer at the time of the
    // click.
    connect(exit, &QPushButton::clicked, this, [this] {
        if (_state) _state->exitSelectionMode();
    });
    row->addWidget(exit);
    column->addLayout(row);

    auto* buttons = new QHBoxLayout;
    // The order is fixed: the connects below address the buttons by position, 0 report, 1 one by
    // one, 2 merged, 3 delete. A new entry in the middle would shift the later actions onto the
    // wrong buttons.
    const BarAction actions[] = {
        {"举报", AppIcon::warning, AppColors::warning()},
        {"逐条转发", AppIcon::chat, AppColors::primary()},
        {"批量转发", AppIcon::chat, AppColors::primary()},
        {"删除", AppIcon::trash, MessageColors::systemRed()},
    };
    for (const BarAction& a : actions) {
        const QString label = QString::fromUtf8(a.label);
        auto* b = new QPushButton(label, this);
        b->setAccessibleName(label);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(AppTextStyles::regular11().font);
        b->setIcon(QIcon(AppIcons::pixmap(a.icon, 22, a.colour, devicePixelRatioF())));
        b->setIconSize(QSize(22, 22));
        b->setMinimumHeight(44);
        // The second colour marks the disabled state that setCount applies when nothing is picked.
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; } QPushButton:disabled { color: %2; }")
                             .arg(a.colour.name(), AppColors::textSecondary().name()));
        buttons->addWidget(b, 1);
        _actions << b;
    }
    column->addLayout(buttons);
    connect(_actions.at(0), &QPushButton::clicked, this, [this] { reportSender(); });
    connect(_actions.at(1), &QPushButton::clicked, this, [this] { fireAndForget(forwardOneByOne(), QStringLiteral("forward one by one")); });
    connect(_actions.at(2), &QPushButton::clicked, this, [this] { fireAndForget(forwardMerged(), QStringLiteral("forward merged")); });
    connect(_actions.at(3), &QPushButton::clicked, this, [this] { fireAndForget(confirmDelete(), QStringLiteral("delete selection")); });
    // Must come last: it writes to the label and walks the finished button list, so the bar starts
    // with its four actions disabled until a count above 0 arrives.
    setCount(0);
}

void MultiSelectBar::setCount(int count) {
    _count->setText(selectionTitle(count));
    _count->setAccessibleName(_count->text());
    for (QPushButton* b : std::as_const(_actions)) b->setEnabled(count > 0);
}

QString MultiSelectBar::countText() const { return _count->text(); }

// Finds an action by its exact accessible name, the Chinese label. The cancel button is not among
// the actions, so its label gives nullptr, as does an unknown one.
QPushButton* MultiSelectBar::actionButton(const QString& label) const {
    for (QPushButton* b : _actions)
        if (b->accessibleName() == label) return b;
    return nullptr;
}

// A channel alone is not enough: the link counts as up once it is also authenticated. A page state
// that is gone counts as down.
bool MultiSelectBar::linkUp() const {
    if (!_state) return false;
    WsService& link = _state->controller().link();
    return link.hasChannel() && link.isAuthenticated();
}

// The type is an AppToastType passed as int and cast back here. A result that arrives after the
// page was left is dropped silently.
void MultiSelectBar::toast(const QString& text, int type) {
    // Result toasts only while the page that started the action is still shown.
    if (_state && _state->isShown()) AppToast::show(this, text, AppToastType(type));
}

void MultiSelectBar::reportSender() {
    if (!_state) return;
    // Resolves the picked ids to message rows. If none is found the method stops and selection
    // mode stays on.
    const QList<QVariantMap> selected = selectedMessagesOf(_state->selectedIds().ids(), _state->controller().messages());
    if (selected.isEmpty()) return;
    // The target is worked out while the selection still exists. When it comes out empty,
    // selection mode still ends but no report page opens.
    const QString target = multiSelectReportTarget(selected);
    QPointer<QWidget> host(this);
    _state->exitSelectionMode();
    if (!target.isEmpty()) fireAndForget(ReportPage::show(host, target, QStringLiteral("USER")), QStringLiteral("report"));
}

QCoro::Task<> MultiSelectBar::confirmDelete() {
    if (!_state) co_return;
    // Taken before the dialog opens, so the question and the closing toast name the same number.
    const int n = _state->selectedIds().size();
    if (n == 0) co_return;
    QPointer<MultiSelectBar> self(this);
    // The builder and the task are named: temporaries of an awaited expression may be destroyed twice.
    const DialogBuilder ask = [n] {
        return new ChoiceDialog(QStringLiteral("删除消息"), QStringLiteral("确定要删除选中的 %1 条消息吗？").arg(n),
                                {{QStringLiteral("取消"), false}, {QStringLiteral("删除"), true, true}});
    };
    QCoro::Task<QVariant> asking = showAppDialog(this, ask);
    // The coroutine is suspended while the user decides. Bar and page may go in the meantime,
    // which is why the code below goes through self and not through this.
    const QVariant choice = co_await asking;
    // The order matters: self is tested before its member is read. A choice that does not convert
    // to true, an invalid QVariant included, counts as a cancel and leaves the selection as it
    // was.
    if (!self || !self->_state || !choice.toBool()) co_return;
    ChatPageState& state = *self->_state;
    // Without the link every request would be dropped: say so and keep the selection.
    if (!self->linkUp()) {
        self->toast(QStringLiteral("网络未连接，请稍后重试"), int(AppToastType::error));
        co_return;
    }
    // Both lists are copies, so they stay as they are when selection mode ends and rows are
    // removed below.
    const QStringList ids = state.selectedIds().ids();
    const QList<QVariantMap> loaded = state.controller().messages();
    WsService& link = state.controller().link();
    LocalDatabase* store = state.controller().store();
    QStringList localOnly;
    // Splits the selection: with 5 picked ids of which 2 were never sent, 3 delete requests go out
    // and 2 ids wait in localOnly. An id that is not among the loaded rows also goes to the
    // server.
    for (const QString& id : ids) {
        const auto it = std::find_if(loaded.begin(), loaded.end(), [&](const QVariantMap& m) { return valueText(m.value("id")) == id; });
        // Rows that never reached the server go the way the menu's local removal goes.
        if (it != loaded.end() && isUnsentMessage(*it)) {
            localOnly << id;
            continue;
        }
        link.sendMessageDelete(id, false);
    }
    // The plain reference cannot tell whether the page still exists after a wait. The loop below
    // asks this guard instead.
    const QPointer<ChatPageState> guard(&state);
    state.exitSelectionMode();
    self->toast(QStringLiteral("已删除 %1 条消息").arg(n), int(AppToastType::info));
    for (const QString& id : localOnly) {
        // The search cannot miss: an id enters localOnly only after it was found in this same
        // copied list, so the iterator may be used unchecked.
        const auto it = std::find_if(loaded.begin(), loaded.end(), [&](const QVariantMap& m) { return valueText(m.value("id")) == id; });
        const QString clientId = valueText(it->value(QStringLiteral("clientMessageId")));
        // The pending entry is looked up by its client id, with the row id as fallback. The stored
        // copy goes first, then the row on screen.
        if (store) co_await store->deletePendingMessage(clientId.isEmpty() ? id : clientId);
        // Needed after each wait: once the page is gone or hidden the remaining local removals are
        // skipped.
        if (!guard || !guard->isShown()) co_return;
        guard->controller().removeLocalRow(id);
    }
}

// Neither failing path leaves selection mode, so the user can change the selection or try again.
// Messages that cannot be forwarded are dropped quietly as long as at least one other remains.
std::optional<QList<QVariantMap>> MultiSelectBar::forwardStart() {
    if (!_state) return std::nullopt;
    QList<QVariantMap> forwardable;
    for (const QVariantMap& m : selectedMessagesOf(_state->selectedIds().ids(), _state->controller().messages()))
        if (isForwardableMessage(m)) forwardable << m;
    if (forwardable.isEmpty()) {
        toast(QStringLiteral("语音条和通话记录不支持转发"), int(AppToastType::info));
        return std::nullopt;
    }
    if (!linkUp()) {
        toast(QStringLiteral("网络未连接，请稍后重试"), int(AppToastType::error));
        return std::nullopt;
    }
    return forwardable;
}

// Expects a live page state, which the callers have just established through forwardStart. Returns
// no value when there are no targets to go on with.
QCoro::Task<std::optional<QList<QVariantMap>>> MultiSelectBar::pickTargets() {
    // Host, conversation and store are read before selection mode ends; after that line the
    // coroutine uses its locals alone.
    const QPointer<QWidget> host(this);
    const std::optional<QString> current = _state->controller().conversationId();
    LocalDatabase* store = _state->controller().store();
    // A cancel in the picker does not bring the selection back.
    _state->exitSelectionMode();
    co_return co_await ForwardPicker::pick(host, current, true, store);
}

QCoro::Task<> MultiSelectBar::forwardOneByOne() {
    const auto forwardable = forwardStart();
    if (!forwardable) co_return;
    // Two separate guards: the page state decides whether sending goes on, the bar is needed only
    // for the final toast. The bar may therefore disappear without stopping the run.
    QPointer<MultiSelectBar> self(this);
    QPointer<ChatPageState> state = _state;
    // A raw pointer reached through the page state, so it is used only after the state guard has
    // been found alive.
    WsService* link = &_state->controller().link();
    Clock* clock = _state->options().services.clock;
    const auto targets = co_await pickTargets();
    if (!targets || !state) co_return;
    int sent = 0;
    int failed = 0;
    bool first = true;
    // Sends each message to the first target, then to the next. For 3 messages and 2 targets that
    // is up to 6 requests with 5 pauses, at least 400 ms in total.
    for (const QVariantMap& target : *targets) {
        const QString to = valueText(target.value(QStringLiteral("id")));
        for (const QVariantMap& m : *forwardable) {
            const QString id = valueText(m.value(QStringLiteral("id")));
            if (id.isEmpty()) continue;
            // The state is tested first because the link is reached through it. A pair that cannot
            // be sent is counted and the loop goes on without waiting: if the link drops for good
            // after 4 of 6 requests, the result is 4 sent and 2 failed.
            if (!state || !link->hasChannel() || !link->isAuthenticated()) {
                ++failed;
                continue;
            }
            if (!first) {
                if (clock) co_await delayMs(*clock, kForwardGapMs);
                else co_await delayMs(kForwardGapMs);
                // The same test again, since page or link may have gone during the pause.
                if (!state || !link->hasChannel() || !link->isAuthenticated()) {
                    ++failed;
                    continue;
                }
            }
            link->sendMessageForward(id, to);
            // Cleared only by a real send, so pairs that failed before it cause no pause.
            first = false;
            ++sent;
        }
    }
    if (!self) co_return;
    if (failed == 0) self->toast(oneByOneForwardText(int(forwardable->size()), int(targets->size())), int(AppToastType::success));
    else self->toast(oneByOneForwardFailureText(sent, failed), int(AppToastType::warning));
}

QCoro::Task<> MultiSelectBar::forwardMerged() {
    const auto forwardable = forwardStart();
    if (!forwardable) co_return;
    QPointer<MultiSelectBar> self(this);
    QPointer<ChatPageState> state = _state;
    WsService* link = &_state->controller().link();
    // Encoded once: every target gets the very same text.
    const QString content = mergedForwardContent(_state->conversation(), *forwardable);
    // The text has to be encoded before this call, which ends selection mode and suspends.
    const auto targets = co_await pickTargets();
    if (!targets || !state) co_return;
    int sent = 0;
    int failed = 0;
    // The loop never suspends, so the one test of the page state above it is enough; the link is
    // still asked for each target. Here the counters count targets, not messages: 3 targets with a
    // failure at the last give 2 sent and 1 failed.
    for (const QVariantMap& target : *targets) {
        if (!link->hasChannel() || !link->isAuthenticated()) {
            ++failed;
            continue;
        }
        ChatSendOptions options;
        options.contentType = 15;
        link->sendChatMessage(valueText(target.value(QStringLiteral("id"))), content, options);
        ++sent;
    }
    if (!self) co_return;
    if (failed == 0) self->toast(mergedForwardText(int(forwardable->size()), int(targets->size())), int(AppToastType::success));
    else self->toast(mergedForwardFailureText(sent, failed), int(AppToastType::warning));
}

}  // namespace vontu
