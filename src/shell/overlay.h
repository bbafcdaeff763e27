#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vontu {

// A view floating above every route and dialog of a navigator (toasts, banners, menus). It
// occupies only its own box, so the page below keeps working around it.
class OverlayEntry : public QWidget {
    Q_OBJECT
public:
    explicit OverlayEntry(QWidget* parent = nullptr);
    // Places the entry inside the overlay's bounds (the navigator's rectangle).
    virtual void layoutInOverlay(const QRect& bounds) = 0;

    // While the entry holds the keyboard focus, gives it back to the widget that had it when the
    // entry was inserted, or to nothing when that one can no longer take it. An entry that takes
    // the focus calls it before it disables or hides what has it; otherwise the toolkit would
    // pass the focus on along the window's Tab chain, to whatever stands next (a caption button).
    void returnFocus();

private:
    friend class Overlay;
    QPointer<QWidget> _focusBefore;
};

// The overlay of a navigator: its entries are children of the navigator's widget kept above
// every route.
class Overlay final : public QObject {
    Q_OBJECT
public:
    explicit Overlay(QWidget* host);

    void insert(OverlayEntry* entry);
    // Takes the entry off screen at once and releases it.
    void remove(OverlayEntry* entry);
    bool contains(const OverlayEntry* entry) const;
    int entryCount() const;
    QWidget* host() const { return _host; }

    void raiseEntries();
    void relayout();

    // The topmost overlay of the window the context is shown in, or nullptr when the context has
    // no navigator above it.
    static Overlay* of(const QWidget* context);

private:
    void prune();
    QWidget* _host;
    QList<QPointer<OverlayEntry>> _entries;
};

}  // namespace vontu
