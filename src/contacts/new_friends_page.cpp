/*
 * Shows the friend requests as two lists in a stack under a tab bar, with all data coming from the
 * controller. A click on a row's button travels up as a signal with the request id; the page hands
 * an acceptance straight to the controller and puts a rejection through dialogs first. Results
 * come back as changed(), on which rebuild() feeds the pill and both lists, or as toast(). The
 * lists keep no request data of their own: rows are built anew whenever loaded requests are
 * presented.
 */
#include "contacts/new_friends_page.h"

#include "contacts/contact_views.h"
#include "contacts/new_friends_controller.h"
#include "platform/async.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kNewFriendsAvatar = 40;        // design units
constexpr double kNewFriendsDividerIndent = 32; // design units
constexpr double kTabFont = 15;       // design units
constexpr double kPillFont = 10;      // design units
constexpr double kTabHeight = 44;     // design units
// Used as it is in painting, without the scaling that the design-unit values go through.
constexpr double kIndicator = 2.5;    // logical pixels
constexpr double kAppBarHeight = 52;  // design units

// One tab's label; the selected one is drawn in the primary colour with the indicator under it.
class TabButton final : public QAbstractButton {
public:
    TabButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        // The button takes focus from the Tab key but not from a click, so the focus frame in
        // paintEvent appears for keyboard use only.
        setFocusPolicy(Qt::TabFocus);
    }
    bool isSelected() const { return _selected; }
    void setSelected(bool selected) {
        _selected = selected;
        // The selected label is set in a heavier weight and may be wider, so the layout has to ask
        // for the size hint again.
        updateGeometry();
        update();
    }
    // Measuring and painting both take the font from here; with different fonts the indicator
    // would not match the width of the text.
    QFont labelFont() const {
        return AppTextStyles::regular15().withDesignSize(kTabFont).withWeight(_selected ? 600 : 400).font;
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(labelFont());
        // The 4 extra pixels leave room beside the text: a label 45 pixels wide asks for 49.
        return {metrics.horizontalAdvance(text()) + 4, px(scaledHeight(kTabHeight))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont font = labelFont();
        painter.setFont(font);
        painter.setPen(_selected ? AppColors::primary() : AppColors::textSecondary());
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (_selected) {
            const double width = QFontMetrics(font).horizontalAdvance(text());
            // Centred under the text and flush with the bottom edge: in a button 60 wide with a 40
            // wide label it runs from x = 10 to x = 50. The local width hides the method of the
            // same name, hence this->width().
            const QRectF bar((this->width() - width) / 2, height() - kIndicator, width, kIndicator);
            painter.fillRect(bar, AppColors::primary());
        }
        if (hasFocus()) {
            painter.setPen(QPen(AppColors::withOpacity(AppColors::primary(), 0.6), 1.5));
            // Moved in by 1 pixel on each side so that the 1.5 pixel stroke, half of which falls
            // outside the outline, is not cut off at the edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

private:
    bool _selected = false;
};

}  // namespace

// The fixed bar of the two tabs; the pending tab carries the pill with the exact count.
class NewFriendsTabBar final : public QWidget {
    Q_OBJECT
public:
    explicit NewFriendsTabBar(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // The order of the labels gives the tab indices, 0 for pending and 1 for the history. It
        // must match kPendingTab and kHistoryTab and the order in which the page fills its stack.
        for (const QString& label : {QStringLiteral("待处理"), QStringLiteral("全部记录")}) {
            auto* cell = new QWidget(this);
            auto* cellRow = new QHBoxLayout(cell);
            cellRow->setContentsMargins(0, 0, 0, 0);
            cellRow->setSpacing(px(scaledWidth(4)));
            cellRow->addStretch(1);
            auto* tab = new TabButton(label, cell);
            cellRow->addWidget(tab);
            // _tabs is empty only in the first pass, so the pill is made once, in the cell of the
            // pending tab.
            if (_tabs.isEmpty()) {
                _pill = new CountPill(AppTextStyles::regular11().withDesignSize(kPillFont).withWeight(600).font, cell);
                _pill->hide();
                cellRow->addWidget(_pill, 0, Qt::AlignVCenter);
            }
            cellRow->addStretch(1);
            row->addWidget(cell, 1);
            // Read before the append, so it equals the position the tab is about to get. The
            // lambda keeps it by value, as the variable ends with the pass.
            const int index = static_cast<int>(_tabs.size());
            connect(tab, &QAbstractButton::clicked, this, [this, index] { setCurrent(index); });
            _tabs.append(tab);
        }
        // Selected directly and not through setCurrent, so no currentChanged is emitted while the
        // bar is being built.
        _tabs.first()->setSelected(true);
    }
    // The buttons hold the selection themselves; there is no separate index that could drift from
    // what is drawn.
    int current() const {
        for (int i = 0; i < _tabs.size(); ++i)
            if (_tabs.at(i)->isSelected()) return i;
        return 0;
    }
    void setCurrent(int index) {
        // An index outside the tabs is ignored, which leaves the selection alone and emits
        // nothing.
        if (index < 0 || index >= _tabs.size()) return;
        for (int i = 0; i < _tabs.size(); ++i) _tabs.at(i)->setSelected(i == index);
        // Emitted even when the tab was selected already; the connected
        // QStackedWidget::setCurrentIndex has nothing to change in that case.
        emit currentChanged(index);
    }
    // The pill shows the plain decimal count, however large; it goes when the list is empty.
    void setPendingCount(int count) {
        _pill->setVisible(count > 0);
        _pill->setCount(count);
    }
    // isVisibleTo tells whether the pill would show once the bar does, so the answer is right
    // before the page is on screen, when isVisible() would still be false.
    QLabel* pill() const { return _pill->isVisibleTo(const_cast<NewFriendsTabBar*>(this)) ? _pill : nullptr; }

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Only the lowest half pixel is painted, as a faint line between the tabs and the list.
        painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), AppColors::withOpacity(AppColors::textSecondary(), 0.15));
    }

private:
    QList<TabButton*> _tabs;
    CountPill* _pill = nullptr;
};

// One tab's list: a spinner while it loads, the rows, or the empty notice.
class RequestList final : public QStackedWidget {
    Q_OBJECT
public:
    // The order in which the three widgets are added fixes the indices that present() uses: 0 the
    // spinner, 1 the rows, 2 the empty notice.
    RequestList(const QString& emptyText, QWidget* parent) : QStackedWidget(parent) {
        auto* loading = new QWidget(this);
        auto* loadingLayout = new QVBoxLayout(loading);
        loadingLayout->addWidget(new ActivityIndicator(px(scaledWidth(28)), AppColors::primary(), loading), 0, Qt::AlignCenter);
        addWidget(loading);
        _scroll = buildListScroll(this);
        addWidget(_scroll);
        addWidget(buildEmptyState(ContactGlyph::personAdd, emptyText, this));
    }

    // Loading comes first, so a reload hides existing rows behind the spinner, and the empty
    // notice appears only once a load has ended. While the spinner or the notice shows, earlier
    // rows stay unseen in the scroll area until the next rows replace them.
    void present(bool loading, const QVariantList& requests) {
        if (loading) {
            setCurrentIndex(0);
            return;
        }
        if (requests.isEmpty()) {
            setCurrentIndex(2);
            return;
        }
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, px(AppSpacing::sm()), 0, px(AppSpacing::sm()));
        column->setSpacing(0);
        for (qsizetype i = 0; i < requests.size(); ++i) {
            // Dividers go between rows only: three requests get two.
            if (i > 0) column->addWidget(buildListDivider(scaledWidth(kNewFriendsDividerIndent), content));
            column->addWidget(buildRow(FriendRequestRow::of(requests.at(i).toMap()), content));
        }
        // Takes up the height left over, so a few rows stay together at the top instead of
        // spreading out.
        column->addStretch(1);
        // The rows are swapped in complete and before the stack turns to them, so the old ones do
        // not reappear.
        setListContent(_scroll, content);
        setCurrentIndex(1);
    }

signals:
    void acceptClicked(const QString& requestId);
    void rejectClicked(const QString& requestId);

private:
    // The kind decides the right end of the row: two buttons for a pending request, otherwise a
    // tag with the status label. This holds in both lists, so a pending request in the history can
    // be answered there too.
    QWidget* buildRow(const FriendRequestRow& request, QWidget* parent) {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(px(AppSpacing::lg()), px(AppSpacing::md()), px(AppSpacing::lg()), px(AppSpacing::md()));
        layout->setSpacing(px(AppSpacing::md()));
        layout->addWidget(buildContactAvatar(request.avatarUrl, scaledWidth(kNewFriendsAvatar), AppRadius::sm(), AvatarFailure::personBox, row),
                          0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(px(AppSpacing::xs()));
        texts->addWidget(plainLabel(request.name, AppTextStyles::medium15().font, AppColors::textPrimary(), row));
        // An empty message gets no label, so no blank line and no spacing are kept for it.
        if (!request.message.isEmpty())
            texts->addWidget(new ElidedText(request.message, AppTextStyles::regular13().font, AppColors::textSecondary(), 2, row));
        layout->addLayout(texts, 1);
        if (request.kind == FriendRequestRow::Kind::pending) {
            auto* reject = new TagButton(QStringLiteral("拒绝"), AppColors::textSecondary(), AppColors::pageBackground(), row);
            auto* accept = new TagButton(QStringLiteral("接受"), Qt::white, AppColors::textPrimary(), row);
            // The lambdas run long after this method returns, when the request passed in, a
            // temporary of present(), is gone; they need their own copy of the id.
            const QString id = request.id;
            connect(reject, &QAbstractButton::clicked, this, [this, id] { emit rejectClicked(id); });
            connect(accept, &QAbstractButton::clicked, this, [this, id] { emit acceptClicked(id); });
            layout->addWidget(reject, 0, Qt::AlignVCenter);
            layout->addWidget(accept, 0, Qt::AlignVCenter);
        } else {
            // These two colours stand for a plain rejection; the branches below replace them for
            // the other two settled kinds.
            QColor color = AppColors::textSecondary();
            QColor fill = AppColors::pageBackground();
            if (request.kind == FriendRequestRow::Kind::accepted) {
                color = AppColors::primary();
                fill = AppColors::withOpacity(color, 0.1);
            } else if (request.kind == FriendRequestRow::Kind::rejectedForGood) {
                color = AppColors::danger();
                fill = AppColors::withOpacity(color, 0.1);
            }
            auto* label = new TagButton(request.statusLabel(), color, fill, row);
            // The tag only looks like a button: without focus and without mouse events neither
            // keyboard nor pointer can press it.
            label->setFocusPolicy(Qt::NoFocus);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            layout->addWidget(label, 0, Qt::AlignVCenter);
        }
        return row;
    }

    QScrollArea* _scroll;
};

// Members are initialised in the order the class declares them, not in the order of this list.
// _views must stay declared before the two lists, because they take it as their parent.
NewFriendsPage::NewFriendsPage(bool isDesktop, QWidget* parent)
    : QWidget(parent),
      _isDesktop(isDesktop),
      _controller(new NewFriendsController(this)),
      _tabs(new NewFriendsTabBar(this)),
      _views(new QStackedWidget(this)),
      _pendingList(new RequestList(QStringLiteral("暂无待处理的好友请求"), _views)),
      _historyList(new RequestList(QStringLiteral("暂无好友申请记录"), _views)) {
    setObjectName(QStringLiteral("NewFriendsPage"));
    setAccessibleName(QStringLiteral("新的朋友"));
    // Added in the order of the tab labels, since the tab index is used directly as the stack
    // index.
    _views->addWidget(_pendingList);
    _views->addWidget(_historyList);

    // The tabs and lists form one body that both layouts share; only what surrounds it differs.
    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    bodyColumn->addWidget(_tabs);
    bodyColumn->addWidget(_views, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (isDesktop) {
        // The detail pane closes its pages itself: the app bar carries only the title.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
        QLabel* title = plainLabel(QStringLiteral("新的朋友"), AppTextStyles::semibold17().font, AppColors::textPrimary(), this);
        title->setContentsMargins(px(AppSpacing::lg()), 0, px(AppSpacing::lg()), 0);
        title->setFixedHeight(px(scaledHeight(kAppBarHeight)));
        column->addWidget(title);
        column->addWidget(body, 1);
    } else {
        column->addWidget(new ContactPageFrame(QStringLiteral("新的朋友"), body, this));
    }

    // The link runs one way, from tabs to stack. Switching the stack directly would leave the
    // wrong tab selected, so setCurrentTab goes through the bar.
    connect(_tabs, &NewFriendsTabBar::currentChanged, _views, &QStackedWidget::setCurrentIndex);
    for (RequestList* list : {_pendingList, _historyList}) {
        connect(list, &RequestList::acceptClicked, this, [this](const QString& id) {
            fireAndForget(_controller->acceptRequest(id), QStringLiteral("NewFriendsPage.accept"));
        });
        connect(list, &RequestList::rejectClicked, this,
                [this](const QString& id) { fireAndForget(reject(id), QStringLiteral("NewFriendsPage.reject")); });
    }
    connect(_controller, &NewFriendsController::changed, this, &NewFriendsPage::rebuild);
    connect(_controller, &NewFriendsController::toast, this,
            [this](const QString& message, AppToastType type) { AppToast::show(this, message, type); });
    // The controller's loading flags begin as true, so this first pass shows both spinners.
    // start() comes last because it emits changed() at once, which needs the connections above.
    rebuild();
    _controller->start();
}

// Nothing is freed by hand: the controller, the bar and the stack are children of the page, and
// the lists are children of the stack.
NewFriendsPage::~NewFriendsPage() = default;

int NewFriendsPage::currentTab() const {
    return _tabs->current();
}

void NewFriendsPage::setCurrentTab(int index) {
    _tabs->setCurrent(index);
}

QLabel* NewFriendsPage::pendingPill() const {
    return _tabs->pill();
}

// Runs on every changed(), whichever list it was about. The count does not look at the loading
// flag: with 3 pending requests the pill still says 3 during a reload, while the list shows the
// spinner.
void NewFriendsPage::rebuild() {
    _tabs->setPendingCount(static_cast<int>(_controller->pendingRequests().size()));
    _pendingList->present(_controller->isLoadingPending(), _controller->pendingRequests());
    _historyList->present(_controller->isLoadingAll(), _controller->allRequests());
}

// Asks how to reject and, for a permanent rejection, asks once more; cancelling either dialog ends
// here with nothing sent. The id is taken by value because it has to last while the dialogs are
// open.
QCoro::Task<> NewFriendsPage::reject(QString requestId) {
    QPointer<NewFriendsPage> self(this);
    DialogBuilder how = [] {
        return new ChoiceDialog(QStringLiteral("拒绝好友请求"), QStringLiteral("请选择拒绝方式"),
                                {{QStringLiteral("取消"), QVariant()},
                                 {QStringLiteral("单次拒绝"), QStringLiteral("reject")},
                                 {QStringLiteral("永久拒绝"), QStringLiteral("permanent"), true}});
    };
    QCoro::Task<QVariant> asked = showAppDialog(this, std::move(how));
    const QVariant choice = co_await std::move(asked);
    // The page may be gone by the time the dialog is answered, so self is tested first. The cancel
    // button carries an invalid value, which ends the rejection.
    if (!self || !choice.isValid()) co_return;
    // Compares with the value given to the third choice above; the two texts must stay the same,
    // or a permanent choice would be sent as a single one.
    const bool permanent = choice.toString() == QLatin1String("permanent");
    if (permanent) {
        DialogBuilder sure = [] {
            return new ChoiceDialog(QStringLiteral("确认永久拒绝"), QStringLiteral("永久拒绝后对方将无法再向你发送好友请求，确定？"),
                                    {{QStringLiteral("取消"), false}, {QStringLiteral("确定"), true, true}});
        };
        QCoro::Task<QVariant> confirming = showAppDialog(this, std::move(sure));
        const QVariant confirmed = co_await std::move(confirming);
        // Only a real bool that is true confirms. The type is tested because toBool() alone would
        // also accept other values, such as most non-empty texts.
        if (!self || confirmed.typeId() != QMetaType::Bool || !confirmed.toBool()) co_return;
    }
    QCoro::Task<> rejecting = self->_controller->rejectRequest(requestId, permanent);
    co_await std::move(rejecting);
}

}  // namespace vontu

#include "new_friends_page.moc"
