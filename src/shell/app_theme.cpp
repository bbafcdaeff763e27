/*
 * Gathers the shared colours and text styles into one theme value and hands it to Qt as the
 * application's palette and default font. light() fills the value, palette() maps it to Qt's
 * colour roles, and install() applies the result. The sizes are those of the moment of the call,
 * so a change of scale needs a new light() and install().
 */
#include "shell/app_theme.h"

#include "shell/app_colors.h"

#include <QGuiApplication>

namespace vontu {

namespace {
constexpr double kBarOpacity = 0.92;
}  // namespace

// Reads the theme's own fields, which hold invalid colours until light() or the caller fills them.
QPalette AppThemeData::palette() const {
    QPalette p;
    p.setColor(QPalette::Window, pageBackground);
    p.setColor(QPalette::WindowText, body.color);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, pageBackground);
    p.setColor(QPalette::Text, body.color);
    p.setColor(QPalette::PlaceholderText, AppColors::textSecondary());
    p.setColor(QPalette::Button, Qt::white);
    p.setColor(QPalette::ButtonText, body.color);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, onPrimary);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, body.color);
    // setColor() without a group writes all groups, so these disabled colours must come after the
    // general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, AppColors::textSecondary());
    p.setColor(QPalette::Disabled, QPalette::WindowText, AppColors::textSecondary());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, AppColors::textSecondary());
    return p;
}

AppThemeData AppTheme::light() {
    AppThemeData t;
    t.dark = false;
    t.primary = AppColors::primary();
    t.onPrimary = Qt::white;
    t.barBackground = AppColors::withOpacity(Qt::white, kBarOpacity);
    t.pageBackground = AppColors::pageBackground();
    t.body = {AppTextStyles::regular15(), AppColors::textPrimary()};
    t.action = {AppTextStyles::regular15(), AppColors::primary()};
    t.tabLabel = {AppTextStyles::regular11(), AppColors::textSecondary()};
    t.navTitle = {AppTextStyles::semibold17(), AppColors::textPrimary()};
    t.navLargeTitle = {AppTextStyles::semibold24(), AppColors::textPrimary()};
    t.navAction = {AppTextStyles::regular15(), AppColors::primary()};
    t.primaryText = AppColors::primary();
    return t;
}

void AppTheme::install(const AppThemeData& theme) {
    // Palette and fonts need a GUI application. A process with only a QCoreApplication leaves here
    // and nothing is installed.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QGuiApplication::setPalette(theme.palette());
    QGuiApplication::setFont(AppTextStyles::defaultFont());
}

}  // namespace vontu
