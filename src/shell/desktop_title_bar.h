#pragma once

#include "shell/app_icons.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

namespace vontu {

// One caption button: a 46 × 32 cell with its glyph centred, filled while hovered (red for the
// close button).
class TitleBarButton final : public QAbstractButton {
    Q_OBJECT
public:
    TitleBarButton(AppIcon icon, double iconSize, bool isClose, const QString& accessibleName, QWidget* parent = nullptr);

    void setGlyph(AppIcon icon, double iconSize, const QString& accessibleName);
    AppIcon glyph() const { return _icon; }
    double glyphSize() const { return _iconSize; }
    void setDark(bool dark);
    bool isClose() const { return _isClose; }
    bool hovered() const { return _hovered; }

    QColor fillColor() const;
    QColor iconColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppIcon _icon;
    double _iconSize;
    bool _isClose;
    bool _dark = false;
    bool _hovered = false;
};

// The strip that stands in for the system title bar on wide layouts: dragging it moves the
// window, a double click maximises or restores, and the caption buttons minimise, maximise or
// restore, and close (a close that goes through the window's close handling).
class DesktopTitleBar final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopTitleBar(QWidget* parent = nullptr);

    TitleBarButton* minimizeButton() const { return _minimize; }
    TitleBarButton* maximizeButton() const { return _maximize; }
    TitleBarButton* closeButton() const { return _close; }
    QWidget* dragArea() const { return _dragArea; }
    bool isMaximized() const { return _maximized; }

    void toggleMaximize();
    void setDark(bool dark);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    void refreshMaximized();
    void setMaximizedFlag(bool maximized);

    QWidget* _dragArea;
    TitleBarButton* _minimize;
    TitleBarButton* _maximize;
    TitleBarButton* _close;
    QPointer<QWidget> _window;
    bool _maximized = false;
};

}  // namespace vontu
