/*
 * Slides a panel up from the bottom of a transparent frame and closes the surrounding dialog with
 * the chosen index. Showing the frame starts the rise, and each animation step calls placePanel().
 * Escape and a press outside the panel both go through choose() with no index. showSheet() awaits
 * the dialog and turns its result back into an optional index.
 */
#include "shell/sheet_frame.h"

#include "shell/app_colors.h"
#include "shell/clock_animation.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>

namespace vontu {

namespace {
constexpr int kMaxWidth = 480;  // logical pixels: the sheet keeps a phone's width on wide windows
constexpr int kRiseMs = 220;
constexpr int kSheetFrameGap = 8;
}  // namespace

SheetFrame::SheetFrame(Placement placement, QWidget* parent)
    : QWidget(parent), _placement(placement), _panel(new QWidget(this)), _rise(new ClockAnimation(kRiseMs, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    connect(_rise, &ClockAnimation::valueChanged, this, &SheetFrame::placePanel);
}

QSize SheetFrame::sizeHint() const {
    // As large as the window allows: the sheet covers it and places its panel at the bottom.
    return {1 << 14, 1 << 14};
}

QWidget* SheetFrame::divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain child widget does not paint its palette's window colour unless this is on.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, AppColors::divider());
    line->setPalette(p);
    return line;
}

void SheetFrame::choose(std::optional<int> index) {
    // The first call wins, so a second press or an Escape during closing cannot close the dialog
    // again or replace the result.
    if (_closing) return;
    _closing = true;
    closeAppDialog(this, index ? QVariant(*index) : QVariant());
}

void SheetFrame::placePanel() {
    // A frame 1000 wide gets a panel of 480 starting at x = 260; one 400 wide is filled from side
    // to side.
    const int width = std::min(kMaxWidth, std::max(1, this->width()));
    const int height = _panel->sizeHint().height();
    // Clamping keeps a curve that overshoots from lifting the panel off the bottom edge.
    const double rise = std::clamp(_rise->curvedValue(), 0.0, 1.0);
    const int gap = _placement == Placement::floating ? kSheetFrameGap : 0;
    const int restingTop = this->height() - height;
    // In a frame 800 high, a floating panel of 300 starts at 808, just out of view, passes 654 at
    // half rise and rests at 500.
    const int top = restingTop + static_cast<int>(std::lround((1.0 - rise) * (height + gap)));
    _panel->setGeometry((this->width() - width) / 2, top, width, height);
}

void SheetFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Dialogs are laid out inside a margin; an edge-to-edge sheet takes the whole window.
    if (_placement == Placement::edgeToEdge && parentWidget() && geometry() != parentWidget()->rect()) {
        // A resize caused by this call finds the geometry already equal to the parent's, which
        // ends the recursion and places the panel.
        setGeometry(parentWidget()->rect());
        return;
    }
    placePanel();
}

void SheetFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_placement == Placement::edgeToEdge && parentWidget()) setGeometry(parentWidget()->rect());
    // A frame shown again after its rise has finished stays at rest instead of sliding in once
    // more.
    if (_rise->value() < 1.0 && !_rise->isRunning()) {
        _rise->setCurve(QEasingCurve::OutCubic);
        _rise->forward();
    }
    placePanel();
    if (QWidget* first = firstFocus()) first->setFocus(Qt::OtherFocusReason);
}

void SheetFrame::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        choose(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void SheetFrame::mousePressEvent(QMouseEvent* event) {
    if (!_panel->geometry().contains(event->position().toPoint())) {
        choose(std::nullopt);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

QCoro::Task<std::optional<int>> showSheet(const QWidget* context, DialogBuilder builder) {
    QCoro::Task<QVariant> shownTask = showAppDialog(context, std::move(builder), true);
    const QVariant result = co_await shownTask;
    // This check must come before toInt(), which returns 0 for an invalid value and would make a
    // dismissal look like the choice of index 0.
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toInt();
}

}  // namespace vontu
