#pragma once

#include "shell/app_icons.h"
#include "shell/sheet_frame.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPushButton>
#include <QString>

#include <optional>

namespace vontu {

struct BottomSheetRow {
    AppIcon icon;
    QColor iconColor;
    QString label;
};

// A sheet of rows against the bottom of the window: a white panel with rounded top corners and a
// small grab handle, one row per choice (icon before label) with thin dividers between them.
// Labels are plain text.
class BottomSheet final : public SheetFrame {
    Q_OBJECT
public:
    explicit BottomSheet(QList<BottomSheetRow> rows, QWidget* parent = nullptr);

    const QList<QPushButton*>& rowButtons() const { return _rows; }

    // The sheet on screen, if any.
    static BottomSheet* current();

protected:
    QWidget* firstFocus() const override;

private:
    QList<QPushButton*> _rows;
};

// Shows the sheet above every page of the context's window. Completes, once the sheet has closed,
// with the index of the chosen row, or nullopt.
QCoro::Task<std::optional<int>> showBottomSheet(const QWidget* context, QList<BottomSheetRow> rows);

}  // namespace vontu
