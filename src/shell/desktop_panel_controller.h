#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace vontu {

// The page stack of the detail pane of the wide home layout, bottom first. The controller owns
// the pages it holds and releases each one when it leaves the stack.
class DesktopPanelController final : public QObject {
    Q_OBJECT
public:
    explicit DesktopPanelController(QObject* parent = nullptr);
    ~DesktopPanelController() override;

    // Empties the stack and puts the page on it (one notification).
    void push(QWidget* page);
    // Puts the page on top, keeping the pages below.
    void open(QWidget* page);
    // Removes the top page; with an empty stack nothing happens and nobody is told.
    void pop();
    void clear();
    QWidget* top() const;
    QList<QWidget*> pages() const;
    int depth() const { return static_cast<int>(pages().size()); }

    // The controller of the wide home layout on screen, or nullptr; the layout sets it when it
    // opens and clears it when it closes.
    static DesktopPanelController* current();
    static void setCurrent(DesktopPanelController* controller);

    // Whether a page that left the stack since the last call held the keyboard focus.
    bool takeFocusLeft();

signals:
    // After every change of the stack.
    void changed();

private:
    void release(QWidget* page);
    QList<QPointer<QWidget>> _pages;
    bool _focusLeft = false;
};

// Placed by the wide home layout above its panes: every view below it finds the detail pane's
// controller through it.
class DesktopPanelScope final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopPanelScope(QWidget* parent = nullptr);
    DesktopPanelController* controller() const { return _controller; }
    // The controller of the nearest scope above the context, or nullptr.
    static DesktopPanelController* maybeControllerOf(const QWidget* context);

private:
    DesktopPanelController* _controller;
};

// The detail pane: shows the top page of a controller on the page background; the pages below
// stay alive, hidden, so that going back finds them as they were.
class DetailPane final : public QWidget {
    Q_OBJECT
public:
    explicit DetailPane(DesktopPanelController* controller, QWidget* parent = nullptr);
    // Shown while the stack is empty.
    void setPlaceholder(QWidget* placeholder);

private:
    void sync();
    // Into the page now on top: the widget that last had the focus in it, else its first field or
    // button, else the pane (never on along the window's Tab chain to the caption buttons).
    void moveFocusInto(QWidget* top);
    QPointer<DesktopPanelController> _controller;
    QStackedLayout* _stack;
    QPointer<QWidget> _placeholder;
};

}  // namespace vontu
