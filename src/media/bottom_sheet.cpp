/*
 * Shows a list of choices on a panel at the window's bottom edge and hands the picked index back
 * to a coroutine. showBottomSheet() gives the dialog layer a builder and waits; row clicks, Escape
 * and presses beside the panel all go through choose(), which closes the dialog with a QVariant
 * that the coroutine turns into an index or nullopt. The sheet widget covers its whole parent,
 * which is how it receives the presses beside the panel.
 */
#include "media/bottom_sheet.h"

#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr int kMaxWidth = 480;  // logical pixels: a phone's width on wide windows
constexpr int kRowHeight = 56;
constexpr int kIconSize = 22;

// The QPointer turns null when the sheet is destroyed, so current() needs no explicit reset. A
// newer sheet takes the place of an older one.
QPointer<BottomSheet>& shown() {
    static QPointer<BottomSheet> sheet;
    return sheet;
}

int px(double v) {
    return static_cast<int>(std::lround(v));
}

// The panel: the surface with rounded top corners and the grab handle.
class SheetPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double r = AppRadius::r20();
        const QRectF box(rect());
        QPainterPath path;
        path.addRoundedRect(box.adjusted(0, 0, 0, r), r, r);  // the bottom corners fall outside
        painter.fillPath(path, Qt::white);
        const QRectF handle(box.center().x() - 18, 8, 36, 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::divider());
        painter.drawRoundedRect(handle, 2, 2);
    }
};

// A plain QWidget fills no background by default, so the line takes its colour from the palette's
// Window role with auto-fill on.
QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, AppColors::divider());
    line->setPalette(p);
    return line;
}

QString rowStyle() {
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: none; text-align: left; padding-left: %2px; }"
                          "QPushButton:hover, QPushButton:focus { background: %3; }")
        .arg(AppColors::textPrimary().name())
        .arg(px(AppSpacing::lg()))
        .arg(AppColors::pageBackground().name());
}

}  // namespace

BottomSheet::BottomSheet(QList<BottomSheetRow> rows, QWidget* parent) : QWidget(parent), _panel(new SheetPanel(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("操作"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(_panel);
    column->setContentsMargins(0, 20, 0, 8);
    column->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        const BottomSheetRow& row = rows.at(i);
        if (i > 0) column->addWidget(divider(_panel));
        auto* button = new QPushButton(row.label, _panel);
        button->setIcon(QIcon(AppIcons::pixmap(row.icon, kIconSize, row.iconColor, devicePixelRatioF())));
        button->setIconSize(QSize(kIconSize, kIconSize));
        button->setFont(AppTextStyles::regular16().font);
        button->setStyleSheet(rowStyle());
        button->setMinimumHeight(kRowHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(row.label);
        // With auto-default on, Return and Enter press the focused row as Space does.
        button->setAutoDefault(true);
        button->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(button);
        _rows.append(button);
        connect(button, &QPushButton::clicked, this, [this, i] { choose(i); });
    }
    for (int i = 1; i < _rows.size(); ++i) setTabOrder(_rows.at(i - 1), _rows.at(i));
    shown() = this;
}

QSize BottomSheet::sizeHint() const {
    // As large as the window allows: the sheet covers it and keeps its panel at the bottom.
    return {1 << 14, 1 << 14};
}

BottomSheet* BottomSheet::current() {
    return shown();
}

// Only the first call has an effect; a click or Escape while the dialog is closing is dropped. Row
// 0 travels as a valid QVariant holding 0 and no choice as an invalid one, so the two stay
// distinct.
void BottomSheet::choose(std::optional<int> index) {
    if (_closing) return;
    _closing = true;
    closeAppDialog(this, index ? QVariant(*index) : QVariant());
}

// Centres the panel on the bottom edge, at most kMaxWidth wide. A sheet 1000 wide gets a 480 panel
// at x = 260, one 360 wide a 360 panel at x = 0. The height comes from the layout: three rows need
// at least 20 + 3 * 56 + 2 * 1 + 8 = 198.
void BottomSheet::placePanel() {
    const int width = std::min(kMaxWidth, std::max(1, this->width()));
    const int height = _panel->sizeHint().height();
    _panel->setGeometry((this->width() - width) / 2, this->height() - height, width, height);
}

void BottomSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Dialogs are laid out with a margin; the sheet reaches the window's edges.
    if (parentWidget() && geometry() != parentWidget()->rect()) {
        // A change of size here brings another resize event, and that one places the panel. By
        // then the geometry equals the parent's rectangle, which ends the recursion.
        setGeometry(parentWidget()->rect());
        return;
    }
    placePanel();
}

void BottomSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (parentWidget()) setGeometry(parentWidget()->rect());
    placePanel();
    if (!_rows.isEmpty()) _rows.first()->setFocus(Qt::OtherFocusReason);
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        choose(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Presses on the panel's free areas arrive here too, because a plain widget passes unhandled
// presses to its parent; the geometry test keeps them from closing the sheet.
void BottomSheet::mousePressEvent(QMouseEvent* event) {
    if (!_panel->geometry().contains(event->position().toPoint())) {
        choose(std::nullopt);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

QCoro::Task<std::optional<int>> showBottomSheet(const QWidget* context, QList<BottomSheetRow> rows) {
    DialogBuilder builder = [rows] { return new BottomSheet(rows); };
    QCoro::Task<QVariant> shownTask = showAppDialog(context, std::move(builder), true);
    const QVariant result = co_await shownTask;
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toInt();
}

}  // namespace vontu
