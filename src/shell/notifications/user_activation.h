#pragma once

class QWindow;

namespace vontu {

// Gives the keyboard focus to a shown top-level window because the user asked for it elsewhere
// (a click on a desktop notification), which the toolkit's own activation does not do on X11:
// it stamps the request with the last X event this program saw, older than the focus change the
// click caused, so the X server (or the window manager's focus-stealing guard) drops it. Here
// the request carries the current time and tells the window manager it comes from the user. A
// no-op off X11 and for windows not shown.
void activateForUser(QWindow* window);

}  // namespace vontu
