#pragma once

#include "shell/app_navigator.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

namespace vontu {

class ClockAnimation;

// What the sheets of choices share: the sheet is a dialog over the whole window that keeps its
// panel at the bottom, at most a phone's width wide, rising in when it opens. A choice closes it
// with the choice's index; Escape and a click beside the panel close it without one.
class SheetFrame : public QWidget {
    Q_OBJECT
public:
    QWidget* panel() const { return _panel; }
    QSize sizeHint() const override;

    // Closes the sheet with the index, or without one (cancel). Later calls do nothing.
    void choose(std::optional<int> index);

protected:
    enum class Placement {
        floating,    // inside the dialog's margin, a gap below the panel while it rises
        edgeToEdge,  // against the window's bottom and, up to the panel's width, its sides
    };
    SheetFrame(Placement placement, QWidget* parent);

    // The control that takes the focus when the sheet shows.
    virtual QWidget* firstFocus() const = 0;
    // A thin line between two rows.
    static QWidget* divider(QWidget* parent);

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placePanel();

    Placement _placement;
    QWidget* _panel;
    ClockAnimation* _rise;
    bool _closing = false;
};

// Shows the sheet the builder makes above every page of the context's window and completes with
// the index it closed with, or nullopt (also when there is no window to show it in).
QCoro::Task<std::optional<int>> showSheet(const QWidget* context, DialogBuilder builder);

}  // namespace vontu
