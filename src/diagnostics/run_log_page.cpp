/*
 * Shows the run log as a filterable console list, with copying, a follow switch and a badge that
 * opens the environment sheet. The controller holds the filter and follow state; its logChanged()
 * leads to rebuild(), which replaces the model's rows, the count and the visible stack page.
 * LogLineView measures and paints the rows straight from the model's entries. Scrolling to the end
 * is queued, so that it runs after the rows have changed. Long presses and keys on the list are
 * caught by an event filter, and the environment switch runs as a coroutine that checks after each
 * wait that the page still exists.
 */
#include "diagnostics/run_log_page.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/pixels.h"
#include "shell/action_sheet.h"
#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/page_title_bar.h"
#include "shell/scale_service.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

using Console = AppColors::Console;
// Multiplies the font height to give the height of a row's first line; wrapped lines below it keep
// the font's own spacing.
constexpr double kLineHeight = 1.4;
constexpr int kLineInset = 8;   // logical pixels
constexpr int kListBottomRoom = 24;

QPushButton* textButton(const QString& text, const QColor& color, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(AppTextStyles::medium15().font);
    button->setFlat(true);
    // The focus fill is the sole sign of keyboard focus, as the border is switched off. Its colour
    // is written with HexArgb because the plain name() would drop the alpha and give solid white.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; background: transparent; }"
                                         "QPushButton:focus { background: %2; border-radius: 6px; }")
                              .arg(color.name(), AppColors::withOpacity(AppColors::white(), 0.12).name(QColor::HexArgb)));
    return button;
}

}  // namespace

// ---- LogLineModel ------------------------------------------------------------------------------

void LogLineModel::setEntries(std::vector<AppEventEntry> entries) {
    // A full reset makes the attached view forget its current row and its layout, so the caller
    // has to look after the scroll position itself.
    beginResetModel();
    _entries = std::move(entries);
    endResetModel();
}

// A valid parent is a row, and rows have no children; without this the flat list would look like a
// tree of endless depth.
int LogLineModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant LogLineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const AppEventEntry& e = _entries.at(static_cast<size_t>(index.row()));
    // Serves assistive tools and other readers of the model with the same text that copying a line
    // gives; the delegate does not go through here but reads the entry directly.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return RunLogController::lineText(e);
    return {};
}

// ---- LogLineView -------------------------------------------------------------------------------

QColor LogLineView::lineColor(const QString& text) {
    // There is no default branch, so a compiler can point out a tone added to the enum without a
    // colour here.
    switch (RunLogController::toneOf(text)) {
    case LogLineTone::error: return Console::error();
    case LogLineTone::warning: return Console::warning();
    case LogLineTone::authSuccess: return Console::success();
    case LogLineTone::link: return Console::link();
    case LogLineTone::box: return Console::box();
    case LogLineTone::plain: break;
    }
    return Console::plain();
}

// Used by both paint() and sizeHint(); if they measured with different fonts, wrapped text would
// no longer fit the row height.
QFont LogLineView::lineFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({QStringLiteral("monospace"), font.family()});
    font.setStyleHint(QFont::Monospace);
    // Scaling down stops at 11 pixels to keep the lines readable.
    font.setPixelSize(std::max(11, px(scaledFontSize(13))));
    return font;
}

void LogLineView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast is unchecked: the view must be given a LogLineModel directly, and a proxy model in
    // between would make it invalid.
    const auto* model = static_cast<const LogLineModel*>(index.model());
    const AppEventEntry& e = model->entry(index.row());
    painter->save();
    // Marks the row that the copy keys act on while the list has the focus.
    if (option.state & QStyle::State_HasFocus) painter->fillRect(option.rect, AppColors::withOpacity(AppColors::white(), 18.0 / 255));
    const QFont font = lineFont();
    painter->setFont(font);
    const QFontMetricsF metrics(font);
    const QString time = RunLogController::formatLogTime(e.timeMs) + QLatin1Char(' ');
    const QRectF area = QRectF(option.rect).adjusted(kLineInset, 0, -kLineInset, 0);
    // The time's measured width, including its trailing space, is where the text column begins;
    // sizeHint() measures the same string.
    const double timeWidth = metrics.horizontalAdvance(time);
    // With a font height of 20 the first line is 28 high. The time is centred in it and the text
    // starts (28 - 20) / 2 = 4 lower than the row's top, which puts both on the same baseline.
    const double lineHeight = metrics.height() * kLineHeight;
    painter->setPen(Console::time());
    painter->drawText(QRectF(area.left(), area.top(), timeWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, time);
    painter->setPen(lineColor(e.text));
    // Outside text, drawn as plain text; long lines wrap under the text column.
    painter->drawText(QRectF(area.left() + timeWidth, area.top() + (lineHeight - metrics.height()) / 2,
                             area.width() - timeWidth, area.height()),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, e.text);
    painter->restore();
}

// Must wrap exactly as paint() does, so a change to the inset, the time column or the wrap flag in
// one belongs in the other too.
QSize LogLineView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const LogLineModel*>(index.model());
    const AppEventEntry& e = model->entry(index.row());
    const QFont font = lineFont();
    const QFontMetricsF metrics(font);
    const double timeWidth = metrics.horizontalAdvance(RunLogController::formatLogTime(e.timeMs) + QLatin1Char(' '));
    // Before the list has a width, 600 stands in, so that the first measurement does not wrap at
    // nearly every character.
    const int width = std::max(1, option.rect.width() > 0 ? option.rect.width() : 600);
    // A row 600 wide with a time column of 100 leaves 600 - 16 - 100 = 484 for the text. The lower
    // limit of 40 keeps the wrapping width positive in a very narrow window.
    const double textWidth = std::max(40.0, width - 2.0 * kLineInset - timeWidth);
    // The huge height leaves the text unbounded downwards, so the result tells how tall it really
    // gets once wrapped.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::TextWrapAnywhere, e.text);
    const double lineHeight = metrics.height() * kLineHeight;
    const double extra = lineHeight - metrics.height();
    // The surplus of the first line is added once per row: with a font height of 20, wrapped text
    // 60 high gives 60 + 8 = 68, and a single line gives 28. Rounding up keeps a fraction of a
    // pixel from cutting off the last line.
    return {width, static_cast<int>(std::ceil(std::max(lineHeight, bounds.height() + extra)))};
}

// ---- FollowToggle ------------------------------------------------------------------------------

FollowToggle::FollowToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // Starts in the same state as the controller's follow flag. The page connects toggled() later,
    // so this first change reaches nobody and the two starting values have to be kept equal by
    // hand.
    setChecked(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("跟随最新日志"));
    setToolTip(accessibleName());
}

QSize FollowToggle::sizeHint() const {
    return {px(scaledWidth(36)), px(scaledWidth(36))};
}

void FollowToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = isChecked() ? AppColors::primary() : Console::count();
    // All strokes are measured from s, half the shorter side. A 36 pixel button gives s = 18 and a
    // pen 2.25 wide; for s below 16 the minimum of 2 takes over.
    const double s = std::min(width(), height()) * 0.5;
    const QPointF c = QRectF(rect()).center();
    painter.setPen(QPen(color, std::max(2.0, s / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (isChecked()) {
        // An arrow down onto a line: the list stays at its newest line.
        painter.drawLine(QPointF(c.x(), c.y() - s / 2), QPointF(c.x(), c.y() + s / 4));
        painter.drawLine(QPointF(c.x() - s / 3, c.y() - s / 12), QPointF(c.x(), c.y() + s / 4));
        painter.drawLine(QPointF(c.x() + s / 3, c.y() - s / 12), QPointF(c.x(), c.y() + s / 4));
        painter.drawLine(QPointF(c.x() - s / 2, c.y() + s / 2), QPointF(c.x() + s / 2, c.y() + s / 2));
    } else {
        // Two bars: the list stays where it was left.
        painter.drawLine(QPointF(c.x() - s / 5, c.y() - s / 2), QPointF(c.x() - s / 5, c.y() + s / 2));
        painter.drawLine(QPointF(c.x() + s / 5, c.y() - s / 2), QPointF(c.x() + s / 5, c.y() + s / 2));
    }
    if (hasFocus()) {
        painter.setPen(QPen(AppColors::withOpacity(AppColors::primary(), 0.6), 1.5));
        // Drawn one pixel inside the edge, since the widget would clip the outer half of a stroke
        // on its border.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

// ---- RunLogPage --------------------------------------------------------------------------------

RunLogPage::RunLogPage(NodeControl& nodes, QWidget* parent)
    : QWidget(parent), _controller(new RunLogController(nodes, this)) {
    setObjectName(QStringLiteral("RunLogPage"));
    setAccessibleName(QStringLiteral("运行日志"));
    // Without this the palette's window colour set below would not be painted behind the children.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Console::background());
    setPalette(p);

    auto* trailing = new QWidget;
    auto* actions = new QHBoxLayout(trailing);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(px(AppSpacing::xs()));
    _badge = new QPushButton(trailing);
    _badge->setCursor(Qt::PointingHandCursor);
    _badge->setFont(AppTextStyles::medium15().withDesignSize(12).font);
    _clear = textButton(QStringLiteral("清空"), Console::error(), trailing);
    _copy = textButton(QStringLiteral("复制"), AppColors::primary(), trailing);
    actions->addWidget(_badge);
    actions->addWidget(_clear);
    actions->addWidget(_copy);
    PageTitleBar::Options bar;
    bar.title = QStringLiteral("运行日志");
    bar.trailing = trailing;
    bar.background = Console::bar();
    _titleBar = new PageTitleBar(std::move(bar), this);
    _titleBar->setForeground(AppColors::white());

    auto* filterRow = new QWidget(this);
    auto* filterLayout = new QHBoxLayout(filterRow);
    filterLayout->setContentsMargins(px(AppSpacing::md()), px(AppSpacing::sm()), px(AppSpacing::md()), 0);
    _filter = new QLineEdit(filterRow);
    _filter->setPlaceholderText(QStringLiteral("过滤日志 (如: WS, auth, error)"));
    _filter->setAccessibleName(QStringLiteral("过滤日志"));
    _filter->setFont(AppTextStyles::regular14().font);
    _filter->setClearButtonEnabled(true);
    // Arguments fill the placeholders by number, not by their place in the text: the field colour,
    // the radius, then the focus border, text and normal border colours as %3, %4 and %5.
    _filter->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %4; border: 1px solid %5; border-radius: %2px;"
                                          " padding: 6px 10px; }"
                                          "QLineEdit:focus { border-color: %3; }")
                               .arg(Console::field().name())
                               .arg(px(AppRadius::sm()))
                               .arg(AppColors::primary().name(), AppColors::white().name(), Console::fieldBorder().name()));
    QPalette fp = _filter->palette();
    fp.setColor(QPalette::PlaceholderText, Console::placeholder());
    _filter->setPalette(fp);
    _follow = new FollowToggle(filterRow);
    filterLayout->addWidget(_filter, 1);
    filterLayout->addWidget(_follow);

    _count = new QLabel(this);
    _count->setTextFormat(Qt::PlainText);
    _count->setFont(AppTextStyles::regular13().font);
    _count->setContentsMargins(px(AppSpacing::md()), px(AppSpacing::xs()), px(AppSpacing::md()), px(AppSpacing::xs()));
    QPalette cp = _count->palette();
    cp.setColor(QPalette::WindowText, Console::count());
    _count->setPalette(cp);

    _stack = new QStackedWidget(this);
    _model = new LogLineModel(this);
    _list = new QListView(_stack);
    _list->setModel(_model);
    // The view does not take ownership of its delegate, so the list is made its parent to have it
    // freed.
    _list->setItemDelegate(new LogLineView(_list));
    _list->setAccessibleName(QStringLiteral("日志列表"));
    _list->setFrameShape(QFrame::NoFrame);
    // Wrapped rows differ in height, so each needs its own sizeHint(); uniform sizes would give
    // them all the height of one row.
    _list->setUniformItemSizes(false);
    _list->setWordWrap(true);
    // A new width changes where lines wrap, so the rows have to be laid out again when the list is
    // resized.
    _list->setResizeMode(QListView::Adjust);
    // Rows are laid out in portions with events handled in between, so a long log does not block
    // the window for one full pass.
    _list->setLayoutMode(QListView::Batched);
    // A wrapped line can be taller than the visible area, and stepping by whole rows would skip
    // parts of it. It also makes the scroll value that rebuild() saves a pixel offset.
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    // Some free room under the last line.
    _list->setStyleSheet(QStringLiteral("QListView { background: %1; border: none; padding-bottom: %2px; }")
                             .arg(Console::background().name())
                             .arg(kListBottomRoom));
    // Two filters are needed: mouse events are delivered to the viewport, key presses to the list
    // itself.
    _list->viewport()->installEventFilter(this);
    _list->installEventFilter(this);
    _empty = new QLabel(QStringLiteral("暂无日志"), _stack);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(AppTextStyles::regular15().font);
    QPalette ep = _empty->palette();
    ep.setColor(QPalette::WindowText, Console::count());
    _empty->setPalette(ep);
    _stack->addWidget(_list);
    _stack->addWidget(_empty);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_titleBar);
    column->addWidget(filterRow);
    column->addWidget(_count);
    column->addWidget(_stack, 1);

    connect(_clear, &QPushButton::clicked, this, [this] { _controller->clear(); });
    connect(_copy, &QPushButton::clicked, this, &RunLogPage::copyAll);
    connect(_badge, &QPushButton::clicked, this,
            [this] { fireAndForget(openEnvironmentSheet(), QStringLiteral("RunLogPage.environmentSheet")); });
    // Each keystroke runs through setFilterText() and logChanged() into rebuild() at once, without
    // the queueing that logged lines get.
    connect(_filter, &QLineEdit::textChanged, _controller, &RunLogController::setFilterText);
    connect(_follow, &QAbstractButton::toggled, this, [this](bool on) {
        _controller->setFollowNewLines(on);
        // Switching on jumps right away, as otherwise the list would stay put until the next line
        // is logged.
        if (on) scrollToEnd();
    });
    connect(_controller, &RunLogController::logChanged, this, &RunLogPage::rebuild);
    connect(_controller, &RunLogController::nodeChanged, this, &RunLogPage::refreshBadge);
    // The log may already hold lines and no signal has come yet, so the first fill is done by
    // hand.
    refreshBadge();
    rebuild();
    scheduleScrollToEnd();
}

RunLogPage::~RunLogPage() {
    // Drops a long press still waiting, whose callback would use this page; with none waiting,
    // deleting null does nothing.
    delete _press.data();
}

bool RunLogPage::showsEmpty() const {
    return _stack->currentWidget() == _empty;
}

// Also called from rebuild(), so a node changed elsewhere, without nodeChanged() from this
// controller, shows up with the next logged line.
void RunLogPage::refreshBadge() {
    const auto badge = _controller->nodeBadge();
    _badge->setText(badge.text);
    _badge->setAccessibleName(QStringLiteral("环境：") + badge.text);
    const QColor color = badge.staging ? AppColors::warning() : AppColors::primary();
    _badge->setStyleSheet(QStringLiteral("QPushButton { color: %2; background: %1; border: none; border-radius: 9px;"
                                         " padding: 2px 10px; }"
                                         "QPushButton:focus { border: 2px solid %2; }")
                              .arg(color.name(), AppColors::white().name()));
}

void RunLogPage::rebuild() {
    // Read before the rows are replaced, because the model reset can move the scroll bar.
    const int position = _list->verticalScrollBar()->value();
    auto shown = _controller->filteredEntries();
    // Taken before the list is moved into the model, after which its size can no longer be relied
    // on.
    const int count = static_cast<int>(shown.size());
    _model->setEntries(std::move(shown));
    _count->setText(_controller->countText(count));
    // The cast gives both branches one type; a label and a list view pointer have no common type
    // of their own.
    _stack->setCurrentWidget(count == 0 ? static_cast<QWidget*>(_empty) : _list);
    refreshBadge();
    if (_controller->followNewLines()) {
        scheduleScrollToEnd();
    } else {
        _list->verticalScrollBar()->setValue(position);
    }
}

void RunLogPage::scheduleScrollToEnd() {
    // Several rebuilds in one turn of the event loop share a single scroll.
    if (_scrollQueued) return;
    _scrollQueued = true;
    // After the list has laid its rows out (the next turn of the event loop).
    QMetaObject::invokeMethod(this, [this] {
        _scrollQueued = false;
        scrollToEnd();
    }, Qt::QueuedConnection);
}

void RunLogPage::scrollToEnd() {
    if (_model->rowCount() == 0) return;
    // The scroll bar's range follows from the rows laid out, so the layout comes before the jump.
    _list->doItemsLayout();
    _list->scrollToBottom();
    _list->verticalScrollBar()->setValue(_list->verticalScrollBar()->maximum());
}

// Copies what the filter lets through, not the whole log. With nothing to copy the clipboard keeps
// its content.
void RunLogPage::copyAll() {
    const auto text = _controller->copyAllText();
    if (!text) {
        AppToast::show(this, QStringLiteral("暂无日志"));
        return;
    }
    QGuiApplication::clipboard()->setText(*text);
    AppToast::show(this, QStringLiteral("已复制 %1 条日志").arg(_model->rowCount()), AppToastType::success);
}

void RunLogPage::copyLine(int row) {
    // The row was remembered when the press began, and the log can shrink before the timer fires:
    // after a clear, row 120 is past the end and nothing is copied.
    if (row < 0 || row >= _model->rowCount()) return;
    QGuiApplication::clipboard()->setText(RunLogController::lineText(_model->entry(row)));
    AppToast::show(this, QStringLiteral("已复制该条日志"), AppToastType::success);
}

// A left press on a row starts a timer that copies the line; releasing, leaving the list or moving
// to another row first cancels it. Mouse events are passed on, so the list still handles them in
// its usual way.
bool RunLogPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = _list->indexAt(mouse->position().toPoint());
            // Ends an earlier press before the row is overwritten, since its callback reads
            // _pressedRow when it fires and would copy the new row too early.
            delete _press.data();
            // Free space below the last line gives -1, which starts no timer.
            _pressedRow = index.isValid() ? index.row() : -1;
            if (_pressedRow >= 0 && mouse->button() == Qt::LeftButton) {
                _list->setCurrentIndex(index);
                _press = Timer::singleShot(kLongPressMs, this, [this] { copyLine(_pressedRow); });
            }
        } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave) {
            delete _press.data();
        } else if (event->type() == QEvent::MouseMove && _press) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Free space has row -1 here, so sliding off the rows cancels the press just like
            // reaching another row.
            if (_list->indexAt(mouse->position().toPoint()).row() != _pressedRow) delete _press.data();
        }
    } else if (watched == _list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool copy = key->matches(QKeySequence::Copy) || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (copy && _list->currentIndex().isValid()) {
            copyLine(_list->currentIndex().row());
            // Reports the key as handled, so the list does not also treat Enter as activating the
            // row.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> RunLogPage::openEnvironmentSheet() {
    // The page can be closed while the sheet is open or a switch is running, so this pointer is
    // tested after each wait before a member is touched.
    QPointer<RunLogPage> self(this);
    // One snapshot serves the labels and the later lookup, so the chosen index still fits if the
    // node list changes while the sheet is open.
    const RunLogController::EnvironmentSheet sheet = _controller->environmentSheet();
    ActionSheetOptions options;
    options.title = sheet.title;
    options.message = sheet.message;
    for (const QString& label : sheet.actionLabels) options.actions.append({label, false});
    if (sheet.offerProduction) options.actions.append({QStringLiteral("切回生产环境"), true});
    const std::optional<int> chosen = co_await showActionSheet(this, std::move(options));
    if (!self || !chosen) co_return;
    // Node actions come first and the way back to production last: with two staging nodes, 0 and 1
    // pick a node and 2 goes on to the switch below.
    if (*chosen < sheet.stagingNodes.size()) {
        const ServerNode node = sheet.stagingNodes.at(*chosen);
        const bool done = co_await _controller->switchToStaging(node);
        // A failed switch ends here without a message, and the badge keeps showing the node as it
        // was.
        if (!self || !done) co_return;
        AppToast::show(this, QStringLiteral("已切换到预发布:") + node.name + QStringLiteral("(下次启动仍用此节点)"),
                       AppToastType::success);
        refreshBadge();
        co_return;
    }
    const bool done = co_await _controller->switchBackToProduction();
    if (!self || !done) co_return;
    AppToast::show(this, QStringLiteral("已切回生产环境"), AppToastType::success);
    refreshBadge();
}

}  // namespace vontu
