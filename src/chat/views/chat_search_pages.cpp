/*
 * Searches stored messages, either in one conversation or across all of them, and opens the chat
 * at the hit that is tapped. In both pages typing goes to a controller, the controller's changed
 * signal runs refresh, and refresh picks one of four stacked bodies from the controller's state.
 * Hits are drawn by a shared SearchResultList, which reports a tap as an index; openResult looks
 * that index up in the controller's results and builds the chat page with the installed maker. The
 * maker must be set before a tap can open anything. Each page closes its controller when its view
 * scope is released and again in its destructor.
 */
#include "chat/views/chat_search_pages.h"

#include "chat/views/chat_setting_rows.h"
#include "media/oss_image_url.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "shell/activity_indicator.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/desktop_panel_controller.h"
#include "shell/navigator.h"
#include "shell/page_title_bar.h"
#include "shell/plain_label.h"
#include "shell/route.h"
#include "shell/scale_service.h"
#include "shell/section_card.h"
#include "shell/view_scope.h"
#include "store/local_database.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace vontu {

namespace {

using chatpages::sh;
using chatpages::sw;

// One maker shared by both search pages, created empty on first use. Both openResult methods test
// it, so a tap before setSearchChatPageMaker does nothing.
ChatPageMaker& chatPageMaker() {
    static ChatPageMaker maker;
    return maker;
}

// The text is parsed as markup, so callers must pass escaped HTML, as highlightedHtml returns it.
// A raw "<" in a message would otherwise be read as a tag.
QLabel* richLabel(const QString& html, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFont(font);
    label->setWordWrap(true);
    label->setText(html);
    // Clicks fall through to the HitRow below, which would otherwise not see a press on its own
    // text.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // At most two lines.
    label->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
    return label;
}

QLabel* centredText(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, AppTextStyles::regular15().font, AppColors::ChatPages::hint(), parent);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(text);
    return label;
}

// Equal stretches above and below hold the items in the middle. The layout makes the box their
// parent, so items may be passed in without one.
QWidget* centred(const QList<QWidget*>& items, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    for (QWidget* item : items) column->addWidget(item, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

QLineEdit* searchField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setClearButtonEnabled(true);
    field->setFont(AppTextStyles::regular15().font);
    field->addAction(QIcon(AppIcons::pixmap(AppIcon::search, 16, AppColors::ChatPages::hint())), QLineEdit::LeadingPosition);
    // Each arg call fills the lowest marker still open, so the calls must stay in the order
    // background, radius, vertical padding, horizontal padding, text colour.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: %2px; padding: %3px %4px; color: %5; }")
                             .arg(AppColors::ChatPages::searchField().name())
                             .arg(sw(12))
                             .arg(sh(8))
                             .arg(sw(8))
                             .arg(AppColors::textPrimary().name()));
    return field;
}

PageTitleBar::Options titleBarHolding(QWidget* trailing) {
    PageTitleBar::Options options;
    options.trailing = trailing;
    options.background = AppColors::white();
    // The search field is the bar's middle; in the detail pane the back control still leaves.
    options.trailingFills = true;
    // The page counts on this to offer a way out when it is shown in the detail pane.
    options.backInDetailPane = true;
    return options;
}

// One hit: a button whose accessible name is the text shown.
class HitRow final : public QAbstractButton {
public:
    // QAbstractButton supplies clicks, keyboard activation and the accessible role but draws
    // nothing, so paintEvent does all the drawing of the row itself. Its texts are child labels
    // placed by a layout.
    HitRow(bool divider, QWidget* parent) : QAbstractButton(parent), _divider(divider) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Takes the height from the row's layout and has no fallback, so whoever creates a row must
    // give it a layout before its size is asked for. The fixed vertical policy then holds the row
    // at this height.
    QSize sizeHint() const override { return {sw(320), layout()->sizeHint().height()}; }
    void setHoverFill(bool on) {
        _hoverFill = on;
        // With WA_Hover Qt repaints the row when the pointer enters or leaves; without it the fill
        // tested through underMouse could appear late or stay behind.
        setAttribute(Qt::WA_Hover, on);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // At most one fill is drawn: pressed wins over hover, and hover over keyboard focus.
        if (isDown()) painter.fillRect(rect(), AppColors::pressedFill());
        else if (_hoverFill && underMouse()) painter.fillRect(rect(), AppColors::pageBackground());
        else if (hasFocus()) painter.fillRect(rect(), AppColors::focusFill());
        // The line is inset on the left only and runs to the right edge, inside the last half
        // pixel of the row.
        if (_divider)
            painter.fillRect(QRectF(scaledWidth(16), height() - 0.5, width() - scaledWidth(16), 0.5),
                             AppColors::ChatPages::rowDivider());
    }

private:
    bool _divider;
    bool _hoverFill = false;
};

}  // namespace

// Replaces any earlier maker. Pages already open use the new one too, since they read it at the
// moment of a tap.
void setSearchChatPageMaker(ChatPageMaker maker) {
    chatPageMaker() = std::move(maker);
}

// Copies the text piece by piece, wrapping each matched range in a coloured span. The ranges must
// be in ascending order and must not overlap, because the cursor only moves forward. For "a<b a"
// with ranges (0,1) and (4,1) the output is a span with "a", then "&lt;b ", then a second span
// with "a".
QString highlightedHtml(const QString& text, const QString& keyword) {
    QString html;
    int at = 0;
    const QString accent = AppColors::ChatPages::accent().name();
    for (const auto& [start, length] : searchtext::highlightRanges(text, keyword)) {
        // Escaping comes after cutting, because the ranges count characters of the raw text;
        // escaping first would turn one "<" into four characters and shift every later range.
        html += text.mid(at, start - at).toHtmlEscaped();
        html += QStringLiteral("<span style=\"color:%1; font-weight:600\">").arg(accent) +
                text.mid(start, length).toHtmlEscaped() + QStringLiteral("</span>");
        at = start + length;
    }
    // The rest after the last match; with no match at all this is the whole text.
    html += text.mid(at).toHtmlEscaped();
    return html;
}

// The scrolling list of hits for both pages. Kind decides the look: inChat puts all rows into one
// card with dividers, global gives each hit a card of its own. It keeps no hits, only the index
// bound into each row, so the owner's results must stay in the order last passed to show.
class SearchResultList final : public QWidget {
public:
    enum class Kind { inChat, global };
    SearchResultList(Kind kind, std::function<void(int)> onTap, QWidget* parent)
        : QWidget(parent), _kind(kind), _onTap(std::move(onTap)) {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        _scroll = new QScrollArea(this);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setWidgetResizable(true);
        _scroll->viewport()->setAutoFillBackground(false);
        outer->addWidget(_scroll);
    }

    // Builds the whole content anew on each call. An empty heading adds no title line.
    void show(const QList<MessageSearchResult>& hits, const QString& keyword, const QString& heading) {
        // Has no parent yet; setWidget below takes ownership.
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(sw(16), sh(8), sw(16), sh(8));
        column->setSpacing(_kind == Kind::inChat ? 0 : sh(8));
        if (!heading.isEmpty()) {
            QLabel* title = plainLabel(heading, AppTextStyles::regular13().font, AppColors::textSecondary(), content);
            title->setAccessibleName(heading);
            column->addWidget(title);
        }
        QList<QWidget*> rows;
        // Read once, so all rows format their times against the same moment.
        const qint64 now = Clock::instance().nowMs();
        for (int i = 0; i < hits.size(); ++i) {
            // The divider separates rows, so the last one has none: of three hits, rows 0 and 1
            // draw it and row 2 does not.
            QWidget* row = _kind == Kind::inChat ? inChatRow(hits.at(i), keyword, i < hits.size() - 1, now, i)
                                                 : globalRow(hits.at(i), keyword, now, i);
            if (_kind == Kind::inChat) rows << row;
            else column->addWidget(buildSectionCard({row}));
        }
        if (_kind == Kind::inChat && !rows.isEmpty()) column->addWidget(buildSectionCard(rows));
        // Keeps a short list at the top instead of spreading it over the viewport.
        column->addStretch(1);
        // The scroll area deletes the previous content here, and with it the old rows and their
        // connections.
        _scroll->setWidget(content);
    }

private:
    HitRow* inChatRow(const MessageSearchResult& hit, const QString& keyword, bool divider, qint64 now, int index) {
        auto* row = new HitRow(divider, nullptr);
        auto* line = new QHBoxLayout(row);
        // A row with a divider gets one more pixel at the bottom, so the line does not eat into
        // the padding.
        line->setContentsMargins(sw(16), sh(12), sw(16), sh(12) + (divider ? 1 : 0));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(sh(4));
        texts->addWidget(richLabel(highlightedHtml(hit.content, keyword), AppTextStyles::regular15().font, row));
        QString meta = searchtext::inChatTimeText(hit.createdAt, now);
        // The sender is put before the time only when it is known and not empty; otherwise the
        // line holds the time alone.
        if (hit.senderName && !hit.senderName->isEmpty()) meta = *hit.senderName + QStringLiteral("  ") + meta;
        QLabel* metaLabel = plainLabel(meta, AppTextStyles::make(12, 400, 1.3).font, AppColors::ChatPages::hint(), row);
        metaLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(metaLabel);
        line->addLayout(texts, 1);
        QLabel* chevron = chatChevron(scaledWidth(16), row);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(chevron);
        row->setAccessibleName(hit.content);
        row->setAccessibleDescription(meta);
        // Binds the index, not the hit, which is only a reference into the caller's list. With the
        // list as context the connection also ends when the list goes.
        QObject::connect(row, &QAbstractButton::clicked, this, [this, index] { _onTap(index); });
        return row;
    }

    HitRow* globalRow(const MessageSearchResult& hit, const QString& keyword, qint64 now, int index) {
        auto* row = new HitRow(false, nullptr);
        // The layout width is sampled while the row is built, so hover fill and cursor stay as
        // they are until the next show.
        row->setHoverFill(isWideLayout(this));
        // Overrides the hand cursor set in the HitRow constructor.
        if (!isWideLayout(this)) row->setCursor(Qt::ArrowCursor);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(sw(12), sh(12), sw(12), sh(12));
        line->setSpacing(sw(12));
        const QString name = hit.conversationName.value_or(QStringLiteral("未知用户"));
        const QString avatar = hit.conversationAvatar.value_or(QString());
        // A missing name and an empty one both give "?" for the avatar. The name label shows the
        // fallback text only when the name is missing.
        auto* picture = new AppAvatar(hit.conversationName.value_or(QString()).isEmpty() ? QStringLiteral("?") : name,
                                      avatar.isEmpty() ? QString() : ossResizedImageUrl(avatar), scaledWidth(44),
                                      scaledRadius(10), row);
        // Every hit's initial stands on the same blue, whatever the name.
        picture->setGradient(std::pair{QColor(0x02, 0x72, 0xFC), QColor(0x58, 0xA6, 0xFF)});
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(picture, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(sh(2));
        QLabel* nameLabel = plainLabel(name, AppTextStyles::medium15().font, AppColors::textPrimary(), row);
        nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(nameLabel);
        // The sender line is added for conversation type 1 alone, and only with a name to show.
        if (hit.conversationType == 1 && hit.senderName && !hit.senderName->isEmpty()) {
            QLabel* sender = plainLabel(*hit.senderName, AppTextStyles::regular13().font, AppColors::textSecondary(), row);
            sender->setAttribute(Qt::WA_TransparentForMouseEvents);
            sender->setAccessibleName(*hit.senderName);
            texts->addWidget(sender);
        }
        // Matches are highlighted in the preview rather than in the full content, so the ranges
        // fit the text that is displayed.
        const QString preview = searchtext::previewText(hit);
        texts->addWidget(richLabel(highlightedHtml(preview, keyword), AppTextStyles::regular14().font, row));
        line->addLayout(texts, 1);
        QLabel* time = plainLabel(searchtext::globalTimeText(hit.createdAt, now), AppTextStyles::regular13().font,
                                  AppColors::textSecondary(), row);
        time->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(time, 0, Qt::AlignTop);
        row->setAccessibleName(name);
        row->setAccessibleDescription(preview);
        QObject::connect(row, &QAbstractButton::clicked, this, [this, index] { _onTap(index); });
        return row;
    }

    Kind _kind;
    std::function<void(int)> _onTap;
    QScrollArea* _scroll;
};

// ---- In one conversation --------------------------------------------------------------------

ChatMessageSearchPage::ChatMessageSearchPage(QString conversationId, QVariantMap conversation, bool inWideLayout, QWidget* parent)
    : ChatMessageSearchPage(conversationId, std::move(conversation), inWideLayout,
                            [conversationId](QString query) {
                                // The id is copied into this capture and not moved: the order in
                                // which constructor arguments are evaluated is unspecified, so a
                                // move in one could leave the other an empty id.
                                return LocalDatabase::instance().searchMessagesInConversation(conversationId, std::move(query));
                            },
                            parent) {}

ChatMessageSearchPage::ChatMessageSearchPage(QString conversationId, QVariantMap conversation, bool inWideLayout,
                                             MessageSearcher searcher, QWidget* parent)
    : QWidget(parent),
      _conversationId(std::move(conversationId)),
      _conversation(std::move(conversation)),
      _inWideLayout(inWideLayout),
      _controller(new ChatMessageSearchController(std::move(searcher), this)) {
    // Leaving the navigator or the detail pane cancels a waiting search and drops a late answer.
    auto* scope = new ViewScope(this);
    // The scope's callback holds a QPointer, so it does nothing if the controller has already been
    // destroyed. As the destructor closes the controller too, close may run twice.
    scope->addRelease([controller = QPointer<ChatMessageSearchController>(_controller)] {
        if (controller) controller->close();
    });
    setAccessibleName(QStringLiteral("查找聊天记录"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    _field = searchField(QStringLiteral("搜索聊天记录"), bar);
    barRow->addWidget(_field, 1);
    _close = new IconButton(AppIcon::close, scaledWidth(20), AppColors::textPrimary(), QStringLiteral("关闭搜索"), bar);
    _close->hide();
    barRow->addWidget(_close);
    auto* title = new PageTitleBar(titleBarHolding(bar), this);
    title->setAccessibleName(QStringLiteral("查找聊天记录"));
    column->addWidget(title);

    auto* bodyHost = new QWidget(this);
    // The order of the addWidget calls is a contract: 0 loading, 1 hint, 2 results, 3 no match.
    // Both bodyState and refresh use these numbers.
    _body = new QStackedLayout(bodyHost);
    _body->addWidget(centred({new ActivityIndicator(sw(20))}, bodyHost));
    _body->addWidget(centred({centredText(QStringLiteral("输入关键字搜索"), bodyHost)}, bodyHost));
    _list = new SearchResultList(SearchResultList::Kind::inChat, [this](int i) { openResult(i); }, bodyHost);
    _body->addWidget(_list);
    _body->addWidget(centred({centredText(QStringLiteral("未找到相关记录"), bodyHost)}, bodyHost));
    column->addWidget(bodyHost, 1);

    connect(_field, &QLineEdit::textChanged, _controller, &ChatMessageSearchController::onQueryChanged);
    connect(_close, &QAbstractButton::clicked, this, [this] {
        // Signals are blocked so that clearing does not also reach onQueryChanged; clearQuery
        // tells the controller instead. The field is emptied first, so a refresh during clearQuery
        // already finds no text and hides the button.
        _field->blockSignals(true);
        _field->clear();
        _field->blockSignals(false);
        _controller->clearQuery();
    });
    connect(_controller, &ChatMessageSearchController::changed, this, &ChatMessageSearchPage::refresh);
    // Sets the first body and the close button's visibility, as no signal has arrived yet.
    refresh();
    // Waits for the event loop, when construction is over. The field is the context, so the call
    // is dropped if the field is gone by then.
    QTimer::singleShot(0, _field, [field = _field] { field->setFocus(); });
}

ChatMessageSearchPage::~ChatMessageSearchPage() {
    // The controller is a child of this page and so is still alive here; Qt deletes children only
    // after this body has run.
    _controller->close();
}

QString ChatMessageSearchPage::bodyState() const {
    static const char* const names[] = {"loading", "hint", "results", "empty"};
    return QString::fromLatin1(names[_body->currentIndex()]);
}

// Runs on every change of the controller. The order of the tests matters: a running search hides
// older results, and hasSearched tells "nothing typed yet" apart from "searched and found
// nothing".
void ChatMessageSearchPage::refresh() {
    _close->setVisible(!_field->text().isEmpty());
    if (_controller->isLoading()) {
        _body->setCurrentIndex(0);
    } else if (!_controller->hasSearched()) {
        _body->setCurrentIndex(1);
    } else if (!_controller->results().isEmpty()) {
        // Filled before the switch, so the rows of an earlier query are not shown.
        _list->show(_controller->results(), _controller->query(), QString());
        _body->setCurrentIndex(2);
    } else {
        _body->setCurrentIndex(3);
    }
}

// The index comes from a row built earlier, so it is checked against the results as they are now.
void ChatMessageSearchPage::openResult(int index) {
    if (index < 0 || index >= _controller->results().size() || !chatPageMaker()) return;
    QWidget* chat = chatPageMaker()(_conversation, _controller->results().at(index).seqId, _inWideLayout);
    if (!chat) return;
    // The layout mode was fixed when the page was constructed; it is not measured again here.
    if (_inWideLayout) {
        AppNavigator::openDetail(this, chat);
        return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        // Nothing has taken ownership of the new chat page, so it must be deleted here.
        chat->deleteLater();
        return;
    }
    // This page and the information page below it go; the chat page below them stays.
    const QList<Route*> routes = navigator->routes();
    // The route list was copied before this push, so the new page is not among the routes removed
    // below.
    navigator->push(AppRoutes::page(chat));
    // Removes up to two routes from the top of the old stack and never the one at index 0. With
    // [home, chat, info, search] the indexes 3 and 2 go, leaving home, chat and the new page. With
    // [home, search] only index 1 goes.
    for (qsizetype i = routes.size() - 1; i >= 0 && i >= routes.size() - 2; --i)
        if (i > 0) navigator->popRoute(routes.at(i));
}

// ---- Every conversation ----------------------------------------------------------------------

ChatHistorySearchPage::ChatHistorySearchPage(QWidget* parent)
    : ChatHistorySearchPage([](QString query) { return LocalDatabase::instance().searchMessages(std::move(query)); },
                            [] { return LocalDatabase::instance().countMessages(); }, parent) {}

ChatHistorySearchPage::ChatHistorySearchPage(MessageSearcher searcher, ChatHistorySearchController::Counter counter,
                                             QWidget* parent)
    : QWidget(parent), _controller(new ChatHistorySearchController(std::move(searcher), std::move(counter), this)) {
    auto* scope = new ViewScope(this);
    // Stops the controller when the view is left, which may come before the page is destroyed; the
    // destructor repeats the call.
    scope->addRelease([controller = QPointer<ChatHistorySearchController>(_controller)] {
        if (controller) controller->close();
    });
    setAccessibleName(QStringLiteral("搜索聊天记录"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _field = searchField(QStringLiteral("搜索所有消息记录"), this);
    auto* title = new PageTitleBar(titleBarHolding(_field), this);
    column->addWidget(title);

    auto* bodyHost = new QWidget(this);
    // The order differs from the page for one conversation: 0 idle, 1 searching, 2 results, 3 no
    // match. The names in bodyState and the indexes in refresh follow it.
    _body = new QStackedLayout(bodyHost);
    QLabel* idleIcon = iconTile(AppIcon::search, sw(64), -1, AppColors::imagePlaceholder(), sw(28), AppColors::textSecondary(), bodyHost);
    QLabel* idleTitle = plainLabel(QStringLiteral("搜索聊天记录"), AppTextStyles::medium16().font, AppColors::textPrimary(), bodyHost);
    _idleHint = centredText(QString(), bodyHost);
    _body->addWidget(centred({idleIcon, idleTitle, _idleHint}, bodyHost));
    _body->addWidget(centred({new ActivityIndicator(sw(20))}, bodyHost));
    _list = new SearchResultList(SearchResultList::Kind::global, [this](int i) { openResult(i); }, bodyHost);
    _body->addWidget(_list);
    QLabel* emptyIcon = iconTile(AppIcon::search, sw(64), -1, AppColors::imagePlaceholder(), sw(28), AppColors::textSecondary(), bodyHost);
    QLabel* emptyTitle = plainLabel(QStringLiteral("未找到相关消息"), AppTextStyles::medium16().font, AppColors::textPrimary(), bodyHost);
    _body->addWidget(centred({emptyIcon, emptyTitle, centredText(QStringLiteral("试试其他关键词"), bodyHost)}, bodyHost));
    _count = nullptr;
    column->addWidget(bodyHost, 1);

    connect(_field, &QLineEdit::textChanged, _controller, &ChatHistorySearchController::onQueryChanged);
    connect(_controller, &ChatHistorySearchController::changed, this, &ChatHistorySearchPage::refresh);
    // Fills the idle hint, which was created empty.
    refresh();
}

ChatHistorySearchPage::~ChatHistorySearchPage() {
    _controller->close();
}

void ChatHistorySearchPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the page reappears; the focus and the count are taken only
    // the first time.
    if (_started) return;
    _started = true;
    // After the first frame: the focus, then the count of stored messages.
    QTimer::singleShot(0, this, [this] {
        _field->setFocus();
        // Nothing waits for the count. The hint is rewritten by the next refresh that reads it
        // from the controller.
        fireAndForget(_controller->loadIndexedCount(), QStringLiteral("ChatHistorySearchPage.loadIndexedCount"));
    });
}

QString ChatHistorySearchPage::idleHint() const {
    return _idleHint->text();
}

QString ChatHistorySearchPage::bodyState() const {
    static const char* const names[] = {"idle", "searching", "results", "empty"};
    return QString::fromLatin1(names[_body->currentIndex()]);
}

void ChatHistorySearchPage::refresh() {
    const qint64 count = _controller->indexedCount();
    // Below 1 the hint asks the user to open a chat first; with 1200 stored messages it gives that
    // number and invites a keyword.
    const QString hint = count < 1 ? QStringLiteral("请先打开聊天窗口加载消息")
                                   : QStringLiteral("已索引 %1 条消息，输入关键词搜索").arg(count);
    // Updated whichever body is showing, so the hint is current when the user returns to the idle
    // body.
    _idleHint->setText(hint);
    _idleHint->setAccessibleName(hint);
    // Tested before isSearching, so an emptied field leads straight back to the idle body.
    if (_controller->query().isEmpty()) {
        _body->setCurrentIndex(0);
    } else if (_controller->isSearching()) {
        _body->setCurrentIndex(1);
    } else if (!_controller->results().isEmpty()) {
        // The heading counts the hits in the list that is shown.
        _list->show(_controller->results(), _controller->query(),
                    QStringLiteral("共找到 %1 条结果").arg(_controller->results().size()));
        _body->setCurrentIndex(2);
    } else {
        _body->setCurrentIndex(3);
    }
}

void ChatHistorySearchPage::openResult(int index) {
    if (index < 0 || index >= _controller->results().size() || !chatPageMaker()) return;
    // A reference into the controller's results, so it is valid only while those stay unchanged;
    // it is used up within this call.
    const MessageSearchResult& hit = _controller->results().at(index);
    // Measured at the tap, unlike the page for one conversation, which keeps the mode it was
    // created with.
    if (isWideLayout(this)) {
        DesktopPanelController* pane = DesktopPanelScope::maybeControllerOf(this);
        // Checked before the maker runs, so no chat page is created without a place to go. The
        // navigator below is checked first for the same reason.
        if (!pane) return;
        if (QWidget* chat = chatPageMaker()(searchtext::conversationOfHit(hit), hit.seqId, false)) pane->push(chat);
        return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    // Pushes without removing any route, so this search page stays in the stack under the chat.
    if (QWidget* chat = chatPageMaker()(searchtext::conversationOfHit(hit), hit.seqId, false)) navigator->push(AppRoutes::page(chat));
}

}  // namespace vontu
