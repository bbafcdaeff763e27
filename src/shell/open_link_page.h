#pragma once

#include <QString>

class QWidget;

namespace vontu {

// Where every tapped link of a message goes. Web addresses (http and https with a host) open the
// in-app web page (untitled), which hands them to the browser and goes back by itself; a view
// with no navigator or detail pane to hold that page hands them to the browser directly. Anything
// else — file:, mailto:, a program's own scheme — toasts
// "不支持的链接" and opens nothing, since a message's sender chose it. An empty address does
// nothing.
void openLinkPage(const QWidget* context, const QString& address);

}  // namespace vontu
