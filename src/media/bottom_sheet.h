#pragma once

#include "shell/app_icons.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

namespace vontu {

struct BottomSheetRow {
    AppIcon icon;
    QColor iconColor;
    QString label;
};

// A sheet of rows at the bottom of the window: a white panel with rounded top corners, a
// small grab handle and one row per choice (icon before label), thin dividers between the rows.
// Escape and a click beside the panel close it without a choice. Labels are plain text.
class BottomSheet final : public QWidget {
    Q_OBJECT
public:
    explicit BottomSheet(QList<BottomSheetRow> rows, QWidget* parent = nullptr);

    const QList<QPushButton*>& rowButtons() const { return _rows; }
    QWidget* panel() const { return _panel; }
    QSize sizeHint() const override;

    // Closes the sheet with the row's index, or without one.
    void choose(std::optional<int> index);

    // The sheet on screen, if any.
    static BottomSheet* current();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placePanel();

    QWidget* _panel;
    QList<QPushButton*> _rows;
    bool _closing = false;
};

// Shows the sheet above every page of the context's window. Completes, once the sheet has closed,
// with the index of the chosen row, or nullopt.
QCoro::Task<std::optional<int>> showBottomSheet(const QWidget* context, QList<BottomSheetRow> rows);

}  // namespace vontu
