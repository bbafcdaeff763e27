/*
 * Builds a sheet of choice buttons and reports the index of the one pressed. showBottomSheet hands
 * showSheet a factory that creates the sheet; the constructor lays the rows out on a painted
 * surface inside the frame's panel and ties each button to choose() with its index. A static weak
 * pointer remembers the latest sheet made, which current() returns.
 */
#include "shell/bottom_sheet.h"

#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr int kRowHeight = 56;
constexpr int kSheetIconSize = 22;
constexpr int kHandleTop = 8;
constexpr QSizeF kHandle{36, 4};

// A QPointer turns null when its sheet is destroyed, so current() does not return a dangling
// pointer and no destructor has to reset it.
QPointer<BottomSheet>& shownBottomSheet() {
    static QPointer<BottomSheet> sheet;
    return sheet;
}

// The white surface with rounded top corners and the grab handle.
class SheetSurface final : public QWidget {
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
        painter.fillPath(path, AppColors::white());
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::divider());
        painter.drawRoundedRect(QRectF(QPointF(box.center().x() - kHandle.width() / 2, kHandleTop), kHandle), 2, 2);
    }
};

QString rowStyle() {
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: none; text-align: left; padding-left: %2px; }"
                          "QPushButton:hover, QPushButton:focus { background: %3; }")
        .arg(AppColors::textPrimary().name())
        .arg(static_cast<int>(std::lround(AppSpacing::lg())))
        .arg(AppColors::pageBackground().name());
}

}  // namespace

BottomSheet::BottomSheet(QList<BottomSheetRow> rows, QWidget* parent) : SheetFrame(Placement::edgeToEdge, parent) {
    setAccessibleName(QStringLiteral("操作"));
    auto* surface = new SheetSurface(panel());
    auto* outer = new QVBoxLayout(panel());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    auto* column = new QVBoxLayout(surface);
    // The handle ends 12 px down (8 + 4), so a top margin of 20 keeps the first row 8 px below it.
    column->setContentsMargins(0, 20, 0, 8);
    column->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        const BottomSheetRow& row = rows.at(i);
        if (i > 0) column->addWidget(divider(surface));
        auto* button = new QPushButton(row.label, surface);
        button->setIcon(QIcon(AppIcons::pixmap(row.icon, kSheetIconSize, row.iconColor, devicePixelRatioF())));
        button->setIconSize(QSize(kSheetIconSize, kSheetIconSize));
        button->setFont(AppTextStyles::regular16().font);
        button->setStyleSheet(rowStyle());
        button->setMinimumHeight(kRowHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(row.label);
        button->setAutoDefault(true);  // Return presses the focused row
        button->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(button);
        _rows.append(button);
        // i is captured by value, so each button keeps its own index after the loop; that index is
        // what showBottomSheet reports, so the order of the rows is part of its contract.
        connect(button, &QPushButton::clicked, this, [this, i] { choose(i); });
    }
    for (int i = 1; i < _rows.size(); ++i) setTabOrder(_rows.at(i - 1), _rows.at(i));
    shownBottomSheet() = this;
}

BottomSheet* BottomSheet::current() {
    return shownBottomSheet();
}

QWidget* BottomSheet::firstFocus() const {
    return _rows.isEmpty() ? nullptr : _rows.first();
}

QCoro::Task<std::optional<int>> showBottomSheet(const QWidget* context, QList<BottomSheetRow> rows) {
    // The factory owns the list, moved into it, so it does not refer to a parameter that is gone
    // once this function has returned the task.
    return showSheet(context, [rows = std::move(rows)] { return new BottomSheet(rows); });
}

}  // namespace vontu
