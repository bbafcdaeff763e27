/*
 * Draws the node selection page and passes the user's choices to its controller. The page does not
 * patch single widgets: a changed() signal queues one rebuild, which reads the controller and
 * replaces the whole scroll content. Until the first load has ended, a spinner stands in for that
 * content. A click on a node row goes through a confirmation sheet before the controller switches,
 * while the retest button and the automatic row act at once. OptionRow is a self-painted button
 * whose look is settled by the options it was built with.
 */
#include "net/node_selection_page.h"

#include "net/node_selection_controller.h"
#include "platform/async.h"
#include "platform/pixels.h"
#include "shell/action_sheet.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/page_title_bar.h"
#include "shell/scale_service.h"
#include "shell/section_card.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kRowHeight = 56;      // design units
constexpr double kSubtitledHeight = 68;  // design units
constexpr double kRowPad = 16;         // design units
constexpr double kCheckSize = 18;      // design units
constexpr int kMaxContentWidth = 720;  // logical pixels: cards keep a readable width on wide windows

QLabel* plainLabel(const QString& text, const AppTextStyle& style, const QColor& color, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    // QLabel would otherwise guess the format, and a node name that looks like markup would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

PageTitleBar::Options titleBarOptions(std::function<void()> onTitleTap) {
    PageTitleBar::Options options;
    options.title = QStringLiteral("节点选择");
    options.onTitleTap = std::move(onTitleTap);
    return options;
}

}  // namespace

// ---- OptionRow -------------------------------------------------------------------------------

OptionRow::OptionRow(Options options, QWidget* parent) : QAbstractButton(parent), _options(std::move(options)) {
    setEnabled(_options.enabled);
    setFocusPolicy(_options.enabled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(_options.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Joins title, trailing text and selection for screen readers. NodeSelectionPage::rebuild()
    // also relies on this shape: it takes the part before the first space to find a row again, so
    // "A 120ms" and "A 95ms" count as the same row. Changing the separator or the order would
    // break that.
    QString name = _options.title;
    if (!_options.trailing.isEmpty()) name += QStringLiteral(" ") + _options.trailing;
    if (_options.selected) name += QStringLiteral("，已选择");
    setAccessibleName(name);
    setText(_options.title);
    // The height is settled here at the current scale. The constructor therefore needs _options
    // filled first, as sizeHint() picks the taller size when there is a subtitle.
    setFixedHeight(sizeHint().height());
}

QSize OptionRow::sizeHint() const {
    return {px(scaledWidth(320)), px(scaledHeight(_options.subtitle.isEmpty() ? kRowHeight : kSubtitledHeight))};
}

void OptionRow::keyPressEvent(QKeyEvent* event) {
    // QAbstractButton reacts to Space but not to Return or Enter by default. click() does nothing
    // on a disabled row, and returning here keeps the key from reaching the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Lays the row out from the right edge inwards: tick, trailing text, then the title in what is
// left. The variable right marks the end of the free space, so the order of the blocks matters. At
// scale 1 and width 320 it starts at 304; an 18 wide tick moves it to 278, a 40 wide trailing text
// to 230, and the title gets 230 - 16 = 214.
void OptionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) painter.fillRect(rect(), AppColors::hoverFill());
    // The focus tint is translucent and goes on after the pressed fill, so a row that is both
    // pressed and focused shows both.
    if (hasFocus()) painter.fillRect(rect(), AppColors::withOpacity(AppColors::primary(), 0.06));
    const double pad = scaledWidth(kRowPad);
    double right = width() - pad;
    if (_options.selected) {
        const double size = scaledWidth(kCheckSize);
        const QRectF box(right - size, (height() - size) / 2, size, size);
        // The points are fractions of the box, so the tick keeps its shape at any scale. The pen
        // never gets thinner than 2, which matters once the size drops below 16.
        QPainterPath check;
        check.moveTo(box.left() + size * 0.15, box.top() + size * 0.52);
        check.lineTo(box.left() + size * 0.42, box.top() + size * 0.78);
        check.lineTo(box.left() + size * 0.88, box.top() + size * 0.24);
        painter.setPen(QPen(AppColors::primary(), std::max(2.0, size / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(check);
        right = box.left() - pad / 2;
    }
    if (!_options.trailing.isEmpty()) {
        const QFont font = AppTextStyles::regular14().font;
        painter.setFont(font);
        // An invalid colour stands for "no special colour"; the automatic row passes one.
        painter.setPen(_options.trailingColor.isValid() ? _options.trailingColor : AppColors::textSecondary());
        const int w = QFontMetrics(font).horizontalAdvance(_options.trailing);
        painter.drawText(QRectF(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, _options.trailing);
        right -= w + pad / 2;
    }
    const QFont titleFont = AppTextStyles::regular16().font;
    const QColor titleColor = AppColors::textPrimary();
    painter.setFont(titleFont);
    painter.setPen(titleColor);
    const QFontMetrics titleMetrics(titleFont);
    // The text starts at pad, so the width to fit is right - pad and not right. Without eliding, a
    // long name would be cut off mid-letter at the edge of its rectangle.
    const QString title = titleMetrics.elidedText(_options.title, Qt::ElideRight, static_cast<int>(right - pad));
    if (_options.subtitle.isEmpty()) {
        painter.drawText(QRectF(pad, 0, right - pad, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    } else {
        const QFont subFont = AppTextStyles::regular13().font;
        const QFontMetrics subMetrics(subFont);
        // Title, a gap of 2 and subtitle are centred as one block. With line heights of 20 and 17
        // in a row 68 high, the block is 39 high and starts at 14.5.
        const double total = titleMetrics.height() + 2 + subMetrics.height();
        const double top = (height() - total) / 2;
        painter.drawText(QRectF(pad, top, right - pad, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
        painter.setFont(subFont);
        painter.setPen(AppColors::textSecondary());
        painter.drawText(QRectF(pad, top + titleMetrics.height() + 2, right - pad, subMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         subMetrics.elidedText(_options.subtitle, Qt::ElideRight, static_cast<int>(right - pad)));
    }
    if (!_options.last) {
        painter.setPen(QPen(AppColors::divider(), 1));
        // The half-pixel offset puts the one-pixel line in the middle of the bottom pixel row; on
        // a whole coordinate, antialiasing would spread it over two rows. The line starts at the
        // text and not at the left edge.
        painter.drawLine(QPointF(pad, height() - 0.5), QPointF(width(), height() - 0.5));
    }
}

// ---- NodeSelectionPage -----------------------------------------------------------------------

NodeSelectionPage::NodeSelectionPage(NodeControl& nodes, QWidget* parent)
    : QWidget(parent),
      _controller(new NodeSelectionController(nodes, this)),
      _titleBar(new PageTitleBar(titleBarOptions([this] { _controller->onTitleTap(); }), this)),
      _stack(new QStackedWidget(this)),
      _loading(new QWidget(_stack)),
      _scroll(new QScrollArea(_stack)) {
    setObjectName(QStringLiteral("NodeSelectionPage"));
    setAccessibleName(QStringLiteral("节点选择"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_titleBar);
    column->addWidget(_stack, 1);

    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new ActivityIndicator(px(scaledWidth(32))), 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    _stack->addWidget(_loading);

    // Makes the content follow the viewport's width, which the centring in rebuild() depends on.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The viewport and the content stay unfilled so that the page's own background shows through.
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setAutoFillBackground(false);
    _stack->addWidget(_scroll);

    // Connected before load() can run, so its first changed() is not missed. The direct rebuild()
    // afterwards shows the spinner, because the controller starts out as loading.
    connect(_controller, &NodeSelectionController::changed, this, &NodeSelectionPage::scheduleRebuild);
    rebuild();
}

NodeSelectionPage::~NodeSelectionPage() = default;

void NodeSelectionPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget is shown again after being hidden, for example when its window is restored; loading
    // must not start over then.
    if (_started) return;
    _started = true;
    fireAndForget(_controller->load(), QStringLiteral("NodeSelectionPage.load"));
}

void NodeSelectionPage::scheduleRebuild() {
    // A burst of changes costs one rebuild.
    if (_rebuildQueued) return;
    _rebuildQueued = true;
    // Queued rather than direct, because changed() can be emitted from inside a click on a widget
    // that rebuild() replaces. With this as the context object, the call is dropped if the page is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this] {
        // Reset before rebuilding, so a change that arrives during the rebuild queues another one
        // instead of being lost.
        _rebuildQueued = false;
        rebuild();
    }, Qt::QueuedConnection);
}

QColor NodeSelectionPage::colorOf(int tone) {
    switch (static_cast<LatencyTone>(tone)) {
    case LatencyTone::green: return AppColors::success();
    case LatencyTone::orange: return AppColors::orange();
    case LatencyTone::red: return AppColors::danger();
    case LatencyTone::grey: break;
    }
    // Grey ends up here, as does a number outside the enum, since the parameter is a plain int.
    return AppColors::textSecondary();
}

// Builds the new content completely, swaps it in, then restores scroll position and focus. Both
// have to be read at the top, while the old content is still in place. While the controller is
// loading, the spinner is brought forward and the existing content is left untouched.
void NodeSelectionPage::rebuild() {
    if (_controller->isLoading()) {
        _stack->setCurrentWidget(_loading);
        return;
    }
    // Keep the focus on the same kind of control across a rebuild (keyboard users).
    QString focusedName;
    // Considers focus inside the scroll content alone; focus in the title bar survives a rebuild
    // by itself. The part after the first space is dropped because the latency in it changes
    // between rebuilds.
    if (QWidget* f = focusWidget(); f && _content && _content->isAncestorOf(f)) focusedName = f->accessibleName().section(' ', 0, 0);
    const int scrollY = _scroll->verticalScrollBar() ? _scroll->verticalScrollBar()->value() : 0;

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(content);
    inner->setMaximumWidth(kMaxContentWidth);
    outer->addStretch(1);
    // With stretches of 1, 100 and 1 the column takes nearly the full width until it reaches its
    // maximum; the side stretches then share the rest. A content width of 1000 leaves 720 for the
    // column and 140 on either side.
    outer->addWidget(inner, 100);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(inner);
    const int hpad = px(AppSpacing::lg());
    column->setContentsMargins(hpad, px(AppSpacing::md()), hpad, px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::sm()));
    // The lists must describe the new content alone; the old rows still exist until their deferred
    // deletion.
    _rows.clear();
    _captions.clear();

    auto caption = [&](const QString& text) {
        auto* label = plainLabel(text, AppTextStyles::regular13(), AppColors::textSecondary(), inner);
        label->setContentsMargins(px(AppSpacing::xs()), px(AppSpacing::md()), 0, 0);
        column->addWidget(label);
        _captions.append(label);
    };

    // The node in use.
    caption(QStringLiteral("当前节点"));
    auto* current = new QWidget;
    auto* currentRow = new QHBoxLayout(current);
    currentRow->setContentsMargins(px(scaledWidth(kRowPad)), px(AppSpacing::md()), px(scaledWidth(kRowPad)), px(AppSpacing::md()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(AppSpacing::xs()));
    _currentName = plainLabel(_controller->currentNodeName(), AppTextStyles::medium16(), AppColors::textPrimary(), current);
    _mode = plainLabel(_controller->modeText(), AppTextStyles::regular13(), AppColors::textSecondary(), current);
    texts->addWidget(_currentName);
    texts->addWidget(_mode);
    currentRow->addLayout(texts, 1);
    // Exactly one of these two is set below: the indicator during a measurement, the button
    // otherwise. Clearing both first keeps the other from pointing into the old content.
    _retest = nullptr;
    _testingIndicator = nullptr;
    if (_controller->isTesting()) {
        _testingIndicator = new ActivityIndicator(px(scaledWidth(20)), AppColors::primary(), current);
        currentRow->addWidget(_testingIndicator, 0, Qt::AlignVCenter);
    } else {
        _retest = new QPushButton(QStringLiteral("重新测速"), current);
        _retest->setAccessibleName(QStringLiteral("重新测速"));
        _retest->setCursor(Qt::PointingHandCursor);
        _retest->setFont(AppTextStyles::medium15().font);
        _retest->setFlat(true);
        _retest->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; background: transparent; }"
                                              "QPushButton:focus { background: %2; border-radius: 6px; }")
                                   .arg(AppColors::primary().name(), AppColors::focusFill().name()));
        connect(_retest, &QPushButton::clicked, this,
                [this] { fireAndForget(_controller->reselectAutomatically(), QStringLiteral("NodeSelectionPage.retest")); });
        currentRow->addWidget(_retest, 0, Qt::AlignVCenter);
    }
    column->addWidget(buildSectionCard({current}));

    // The automatic choice; it can be chosen only while a node was picked by hand.
    column->addSpacing(px(AppSpacing::sm()));
    _automatic = new OptionRow({QStringLiteral("自动选择（推荐）"), QStringLiteral("根据地区自动选择最快节点"), QString(), QColor(),
                                _controller->automaticSelected(), true, !_controller->automaticSelected()});
    connect(_automatic, &QAbstractButton::clicked, this,
            [this] { fireAndForget(_controller->reselectAutomatically(), QStringLiteral("NodeSelectionPage.automatic")); });
    column->addWidget(buildSectionCard({_automatic}));

    const auto sections = _controller->sections();
    // Looks at production nodes alone, so with the staging nodes revealed the notice can appear
    // below a filled staging section.
    const bool empty = _controller->noProductionNodes();
    for (const auto& section : sections) {
        caption(section.caption);
        QList<QWidget*> rows;
        for (int i = 0; i < section.rows.size(); ++i) {
            const auto& r = section.rows.at(i);
            // The last row of a card is marked so that it draws no divider against the card's
            // edge.
            auto* row = new OptionRow({r.node.name, QString(), r.latencyText, colorOf(static_cast<int>(r.tone)), r.selected,
                                       i == section.rows.size() - 1, true});
            // Copied because r refers into the local sections list, which is gone by the time the
            // row is clicked.
            const ServerNode node = r.node;
            connect(row, &QAbstractButton::clicked, this,
                    [this, node] { fireAndForget(confirmSwitch(node), QStringLiteral("NodeSelectionPage.confirm")); });
            rows.append(row);
            _rows.append(row);
        }
        column->addWidget(buildSectionCard(rows));
    }
    _empty = nullptr;
    if (empty) {
        _empty = plainLabel(QStringLiteral("暂无可用节点"), AppTextStyles::regular14(), AppColors::textSecondary(), inner);
        _empty->setAlignment(Qt::AlignCenter);
        _empty->setContentsMargins(0, px(AppSpacing::xxl()), 0, 0);
        column->addWidget(_empty);
    }
    column->addStretch(1);

    // Taken out first because setWidget() would delete the previous content immediately.
    // deleteLater() postpones that until control is back in the event loop, when none of its
    // widgets is still handling an event.
    QWidget* old = _scroll->takeWidget();
    _scroll->setWidget(content);
    _content = content;
    if (old) old->deleteLater();
    _stack->setCurrentWidget(_scroll);
    // The scroll bar clamps the value to its range, so shorter content does not lead to an invalid
    // position.
    if (_scroll->verticalScrollBar()) _scroll->verticalScrollBar()->setValue(scrollY);
    if (!focusedName.isEmpty()) {
        for (QWidget* w : content->findChildren<QWidget*>()) {
            // The first match in the new content wins. A control that is missing now, such as the
            // retest button during a measurement, or disabled now, such as the automatic row once
            // automatic mode is on, gets no focus back.
            if (w->focusPolicy() != Qt::NoFocus && w->isEnabled() && w->accessibleName().section(' ', 0, 0) == focusedName) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

// The node is taken by value because the coroutine is suspended while the sheet is open, and the
// row that was clicked may be replaced in the meantime.
QCoro::Task<> NodeSelectionPage::confirmSwitch(ServerNode node) {
    QPointer<NodeSelectionPage> self(this);
    ActionSheetOptions options;
    options.title = NodeSelectionController::confirmTitle(node);
    options.message = NodeSelectionController::confirmMessage();
    options.actions = {{QStringLiteral("确认切换"), false}};
    const std::optional<int> chosen = co_await showActionSheet(this, std::move(options));
    // Index 0 is the single action, the confirmation. An empty optional also compares unequal to
    // 0, so closing the sheet without a choice leaves the node as it is. The check of self comes
    // first, since the page may have gone while the sheet was open.
    if (!self || chosen != 0) co_return;
    _controller->switchTo(node);
}

bool NodeSelectionPage::showsLoading() const {
    return _stack->currentWidget() == _loading;
}

// Reads the label and not the controller, so after a change it gives the old text until the queued
// rebuild has run.
QString NodeSelectionPage::currentNodeText() const {
    return _currentName ? _currentName->text() : QString();
}

QString NodeSelectionPage::modeText() const {
    return _mode ? _mode->text() : QString();
}

// Rows come in display order across the sections, without the automatic row. Entries that have
// become null are skipped, so callers need no check of their own.
QList<OptionRow*> NodeSelectionPage::nodeRows() const {
    QList<OptionRow*> out;
    for (const auto& r : _rows)
        if (r) out.append(r);
    return out;
}

// Starts with the caption above the node in use, followed by those of the sections.
QStringList NodeSelectionPage::captions() const {
    QStringList out;
    for (const auto& c : _captions)
        if (c) out.append(c->text());
    return out;
}

}  // namespace vontu
