#pragma once

#include "shell/app_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace vontu {

class Navigator;

// A borderless icon button that dims while pressed (back buttons and similar).
class IconButton final : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(AppIcon icon, double size, const QColor& color, const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setIconSize(double size);
    void setColor(const QColor& color);
    // Draws the icon on a white rounded square of side × side with the soft shadow of cards (the
    // back buttons of record and preview pages).
    void setCard(double side, double radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppIcon _icon;
    double _size;
    QColor _color;
    double _cardSide = 0;  // 0: no card
    double _cardRadius = 0;
};

// The header of settings-like pages: an optional back button (only when the nearest navigator can
// go back), the title filling the row, and an optional trailing view.
class PageTitleBar final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QWidget* trailing = nullptr;
        bool showBack = true;
        QColor background;  // invalid: transparent
        std::function<void()> onTitleTap;
        // The back button also shows while the page stands in the detail pane of the wide layout,
        // where no route can be popped: it shows the page below again, or the pane's placeholder.
        bool backInDetailPane = false;
        // The back button on a white rounded square (record and preview pages); it shows in the
        // detail pane too.
        bool cardBack = false;
        // The trailing view takes the width the title would (a search field as the bar's middle).
        bool trailingFills = false;
    };
    explicit PageTitleBar(Options options, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // The colour of the title and the back button (dark bars); the primary text colour by default.
    void setForeground(const QColor& color);
    IconButton* backButton() const { return _back; }
    QWidget* titleArea() const { return _titleArea; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyStyle();
    void refreshBack();

    bool _showBack;
    bool _cardBack;
    bool _backInDetailPane;
    QColor _background;
    QColor _foreground;
    std::function<void()> _onTitleTap;
    IconButton* _back;
    QWidget* _titleArea;
    QLabel* _title;
    QPointer<QWidget> _trailing;
    QPointer<Navigator> _navigator;
};

}  // namespace vontu
