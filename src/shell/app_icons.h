#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QLabel;
class QWidget;

namespace vontu {

// The client's own icon set (SVG in the resources). Icons are monochrome shapes drawn in the
// colour the view asks for.
enum class AppIcon {
    info,      // toast: information
    success,   // toast: success
    warning,   // toast: warning
    error,     // toast: error
    back,      // back chevron of title bars
    photo,     // placeholder for a missing picture
    minimize,  // caption buttons
    maximize,
    restore,
    close,
    person,        // placeholder of a missing user picture
    chevronRight,  // a row that opens something
    eye,           // password shown
    eyeOff,        // password hidden
    check,         // a ticked box
    copy,          // puts a text on the clipboard
    download,      // save a picture or file
    // The home screen and the chats list.
    search,
    add,
    pin,
    unpin,
    mute,
    bell,
    trash,
    chat,
    contacts,
    discover,
    me,
    multiInstance,
    logout,
    group,
    sidebarCollapse,
    sidebarExpand,
    disconnected,
    channel,
    refresh,
    // The discover tab's entries.
    moments,
    meeting,
    folder,
};

struct AppIcons {
    // The icon at size × size logical pixels in the colour, for a screen of the pixel ratio.
    static QPixmap pixmap(AppIcon icon, double size, const QColor& color, qreal devicePixelRatio = 1.0);
    // The same for a monochrome SVG of another resource (a feature's own glyphs).
    static QPixmap pixmapOf(const QString& svgResource, double size, const QColor& color, qreal devicePixelRatio = 1.0);
    static QString resourcePath(AppIcon icon);
    // The program's logo (window and tray icon).
    static QIcon logo();
    static QString logoResourcePath() { return QStringLiteral(":/assets/logo_rounded.png"); }
    // The logo's picture, read by the PNG reader alone: a reader left to detect the format asks
    // every image-format plug-in first, loading each one before the first frame.
    static QPixmap logoPixmap();
};

// A label showing the icon centred on a filled shape of side × side logical pixels: a circle for a
// negative radius, else a rounded square (the large glyphs of empty views).
QLabel* iconTile(AppIcon icon, double side, double radius, const QColor& fill, double iconSize, const QColor& iconColour,
                 QWidget* parent = nullptr);

}  // namespace vontu
