#pragma once

#include "shell/app_text_styles.h"

#include <QColor>
#include <QPalette>

namespace vontu {

// A text style of the theme: unlike the shared styles it carries its colour.
struct ThemedTextStyle {
    AppTextStyle style;
    QColor color;
};

struct AppThemeData {
    bool dark = false;
    QColor primary;
    QColor onPrimary;
    QColor barBackground;
    QColor pageBackground;
    ThemedTextStyle body;
    ThemedTextStyle action;
    ThemedTextStyle tabLabel;
    ThemedTextStyle navTitle;
    ThemedTextStyle navLargeTitle;
    ThemedTextStyle navAction;
    QColor primaryText;

    // The palette the widgets of the window are drawn with.
    QPalette palette() const;
};

struct AppTheme {
    // The root theme. Built anew on each call, so it follows the scaling of that moment.
    static AppThemeData light();
    // The theme every page is wrapped in; on this client it is the light theme.
    static AppThemeData iosStyleTheme() { return light(); }
    // Installs the theme's palette and the default font for the whole application.
    static void install(const AppThemeData& theme);
};

}  // namespace vontu
