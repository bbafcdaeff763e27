#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace vontu {

class ClockAnimation;

struct ActionSheetAction {
    QString label;
    bool destructive = false;  // drawn in red
};

struct ActionSheetOptions {
    QString title;    // empty: no title
    QString message;  // empty: no message
    QList<ActionSheetAction> actions;
    QString cancelLabel = QStringLiteral("取消");
};

// What a sheet that rises from the bottom of the window is shown in (a dialog route): it covers the
// window, keeps its panel at the bottom centre, at most maxWidth wide, lets it rise when first
// shown, and closes without a choice on Escape and on a click beside the panel.
class RisingSheet : public QWidget {
    Q_OBJECT
public:
    QWidget* panel() const { return _panel; }
    QSize sizeHint() const override;

    // Closes the sheet with the choice's index, or without one; later calls do nothing.
    void choose(std::optional<int> index);

protected:
    // gap: how far below the window the panel starts its rise.
    RisingSheet(QWidget* panel, int maxWidth, int gap, QWidget* parent);
    // Takes the focus when the sheet shows.
    virtual QWidget* firstFocus() const = 0;

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placePanel();

    QWidget* _panel;
    int _maxWidth;
    int _gap;
    ClockAnimation* _rise;
    bool _closing = false;
};

// A sheet of choices that rises from the bottom of the window: a card with the title, the message
// and one button per action, and the cancel button apart below it. Every button takes focus and
// answers Return and Space; Escape and a click beside the card cancel. Texts are plain text.
class ActionSheet final : public RisingSheet {
    Q_OBJECT
public:
    explicit ActionSheet(ActionSheetOptions options, QWidget* parent = nullptr);

    const QList<QPushButton*>& actionButtons() const { return _actions; }
    QPushButton* cancelButton() const { return _cancel; }
    QLabel* titleLabel() const { return _title; }
    QLabel* messageLabel() const { return _message; }

    // The sheet on screen, if any (tests and the keyboard).
    static ActionSheet* current();

protected:
    QWidget* firstFocus() const override;

private:
    QLabel* _title = nullptr;
    QLabel* _message = nullptr;
    QList<QPushButton*> _actions;
    QPushButton* _cancel;
};

// Shows the sheet above every page of the context's window. Completes with the index of the
// chosen action, or nullopt when it was cancelled (or there is no window to show it in).
QCoro::Task<std::optional<int>> showActionSheet(const QWidget* context, ActionSheetOptions options);

}  // namespace vontu
